# A program with no C runtime: it writes a greeting to standard output
# with the write system call and exits with status 0.  Its stack is
# marked non-executable by the assembler option --noexecstack.
	.globl	_start
	.text
_start:
	movl	$1, %eax		# write(1, greeting, length)
	movl	$1, %edi
	leaq	greeting(%rip), %rsi
	movl	$length, %edx
	syscall
	movl	$60, %eax		# exit(0)
	xorl	%edi, %edi
	syscall

	.section .rodata
greeting:
	.ascii	"Hello from a program that zavdrv assembled and linked.\n"
	.set	length, . - greeting

