// Replaced as the framework grows.
