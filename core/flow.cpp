// The fast-logon flow and prompt designs.
