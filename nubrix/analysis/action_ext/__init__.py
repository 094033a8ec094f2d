"""Actions and the action list."""
