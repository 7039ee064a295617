// A program without any resources, for tests that stamp a version resource of their own onto a copy.
int wmain() { return 0; }
