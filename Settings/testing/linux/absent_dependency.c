/* A library that is never installed where the loader looks: whatever needs
   it cannot be loaded, although it is there. */
int oxapelorn_absent_dependency(void) { return 1; }
