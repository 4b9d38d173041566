// Replaced as the bundle grows.
