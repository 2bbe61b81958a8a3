// Door kit A.
