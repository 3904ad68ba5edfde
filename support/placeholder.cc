// Replaced as the support library lands.
