/* A shared library for this machine that the loader refuses all the same:
   it needs one that is not where the loader looks. */
int oxapelorn_absent_dependency(void);

int pcap_create(void) { return oxapelorn_absent_dependency(); }
