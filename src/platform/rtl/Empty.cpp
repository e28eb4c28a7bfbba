// Placeholder unit so that a library with no units yet still links.
