// Placeholder until the first sources of the sandbox land.
