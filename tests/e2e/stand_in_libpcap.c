/* A libpcap that loads but cannot open any device, laid over the real one
 * for a single run, so that the tool's answer to a library that lets it down
 * can be seen end to end. It exports only what the tool resolves from
 * libpcap (the device list is the kernel's, not the library's); only
 * pcap_create is ever reached.
 */
#include <stddef.h>
#include <stdio.h>

struct pcap;

/* The text must never reach the operator. */
struct pcap *pcap_create(const char *source, char *errbuf) {
  (void)source;
  if (errbuf != NULL) snprintf(errbuf, 256, "%s", "stand-in: no device can be opened");
  return NULL;
}

int pcap_set_snaplen(struct pcap *handle, int snaplen) {
  (void)handle;
  (void)snaplen;
  return -1;
}

int pcap_set_promisc(struct pcap *handle, int promiscuous) {
  (void)handle;
  (void)promiscuous;
  return -1;
}

int pcap_set_timeout(struct pcap *handle, int milliseconds) {
  (void)handle;
  (void)milliseconds;
  return -1;
}

int pcap_set_immediate_mode(struct pcap *handle, int immediate) {
  (void)handle;
  (void)immediate;
  return -1;
}

int pcap_activate(struct pcap *handle) {
  (void)handle;
  return -1;
}

int pcap_sendpacket(struct pcap *handle, const unsigned char *bytes, int length) {
  (void)handle;
  (void)bytes;
  (void)length;
  return -1;
}

void pcap_close(struct pcap *handle) { (void)handle; }

int pcap_fileno(struct pcap *handle) {
  (void)handle;
  return -1;
}
