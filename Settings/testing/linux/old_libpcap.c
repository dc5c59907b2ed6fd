/* Stands in for a libpcap older than 1.5: every function the Linux layer
   builds on except pcap_set_immediate_mode. Only loaded, never called. */
struct pcap;
struct pcap_if;

int pcap_findalldevs(struct pcap_if** alldevs, char* errbuf) {
  (void)errbuf;
  *alldevs = 0;
  return 0;
}
struct pcap* pcap_create(const char* source, char* errbuf) {
  (void)source;
  (void)errbuf;
  return 0;
}
int pcap_set_snaplen(struct pcap* handle, int snaplen) {
  (void)handle;
  (void)snaplen;
  return 0;
}
int pcap_set_promisc(struct pcap* handle, int promisc) {
  (void)handle;
  (void)promisc;
  return 0;
}
int pcap_set_timeout(struct pcap* handle, int timeout_ms) {
  (void)handle;
  (void)timeout_ms;
  return 0;
}
int pcap_activate(struct pcap* handle) {
  (void)handle;
  return -1;
}
int pcap_sendpacket(struct pcap* handle, const unsigned char* bytes, int length) {
  (void)handle;
  (void)bytes;
  (void)length;
  return -1;
}
void pcap_close(struct pcap* handle) { (void)handle; }
int pcap_fileno(struct pcap* handle) {
  (void)handle;
  return -1;
}
