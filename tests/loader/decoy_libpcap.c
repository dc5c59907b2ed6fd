/* A libpcap that must never be loaded: it announces itself in a marker file
 * as soon as the loader maps it, and lists an adapter that exists nowhere, so
 * a run that picked it up would show it. It exports every entry point the
 * tool resolves, so nothing but the loader's choice of file keeps it out. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define DECOY_EXPORT __attribute__((visibility("default")))

struct pcap_if {
  struct pcap_if* next;
  char* name;
  char* description;
  void* addresses;
  unsigned int flags;
};

static void mark(const char* what) {
  /* The test names the marker file; without it there is nothing to tell. */
  const char* path = getenv("OXAPELORN_DECOY_MARKER");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  (void)!write(fd, what, strlen(what));
  (void)!write(fd, "\n", 1);
  close(fd);
}

__attribute__((constructor)) static void decoy_loaded(void) { mark("loaded"); }

static char decoy_name[] = "VardolinPelornDecoy";
static char decoy_description[] = "VardolinPelorn decoy adapter";
static struct pcap_if decoy_device = {NULL, decoy_name, decoy_description, NULL, 0};
static int decoy_handle;

DECOY_EXPORT int pcap_findalldevs(struct pcap_if** devices, char* errbuf) {
  (void)errbuf;
  mark("pcap_findalldevs");
  *devices = &decoy_device;
  return 0;
}

DECOY_EXPORT int pcap_findalldevs_ex(const char* source, void* auth, struct pcap_if** devices,
                                     char* errbuf) {
  (void)source;
  (void)auth;
  return pcap_findalldevs(devices, errbuf);
}

DECOY_EXPORT void pcap_freealldevs(struct pcap_if* devices) { (void)devices; }

DECOY_EXPORT void* pcap_create(const char* source, char* errbuf) {
  (void)source;
  (void)errbuf;
  mark("pcap_create");
  return &decoy_handle;
}

DECOY_EXPORT void* pcap_open(const char* source, int snaplen, int flags, int timeout, void* auth,
                             char* errbuf) {
  (void)snaplen;
  (void)flags;
  (void)timeout;
  (void)auth;
  return pcap_create(source, errbuf);
}

DECOY_EXPORT void* pcap_open_live(const char* source, int snaplen, int promisc, int timeout,
                                  char* errbuf) {
  (void)snaplen;
  (void)promisc;
  (void)timeout;
  return pcap_create(source, errbuf);
}

DECOY_EXPORT int pcap_set_snaplen(void* handle, int snaplen) {
  (void)handle;
  (void)snaplen;
  return 0;
}

DECOY_EXPORT int pcap_set_promisc(void* handle, int promisc) {
  (void)handle;
  (void)promisc;
  return 0;
}

DECOY_EXPORT int pcap_set_timeout(void* handle, int timeout) {
  (void)handle;
  (void)timeout;
  return 0;
}

DECOY_EXPORT int pcap_set_immediate_mode(void* handle, int immediate) {
  (void)handle;
  (void)immediate;
  return 0;
}

DECOY_EXPORT int pcap_activate(void* handle) {
  (void)handle;
  return 0;
}

DECOY_EXPORT int pcap_sendpacket(void* handle, const unsigned char* bytes, int length) {
  (void)handle;
  (void)bytes;
  (void)length;
  mark("pcap_sendpacket");
  return 0;
}

DECOY_EXPORT int pcap_inject(void* handle, const void* bytes, size_t length) {
  (void)handle;
  (void)bytes;
  mark("pcap_inject");
  return (int)length;
}

DECOY_EXPORT void pcap_close(void* handle) { (void)handle; }

DECOY_EXPORT int pcap_fileno(void* handle) {
  (void)handle;
  return -1;
}

DECOY_EXPORT const char* pcap_lib_version(void) { return "decoy libpcap"; }
