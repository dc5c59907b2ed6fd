/* The least a program can do to deliver the settings frame on Linux and know
 * that it went, as the yardstick for one Save of oxapelorn-settings: load
 * libpcap from the same fixed path, open the adapter named on the command
 * line with the same options the tool asks for, give the device the same
 * 100 ms, send the same 60 bytes (the frame of the default settings), wait
 * until the link's queue has let the frame go, and close.
 *
 * The wait is the frame's own time in the queue and nothing more. The kernel
 * charges a frame to the socket that sent it until the queue hands it to the
 * device, and the socket's send queue (SIOCOUTQ) tells that charge with one
 * system call: on an idle or absent queue it is back to nothing by the time
 * the send returns, behind other traffic it takes as long as that traffic
 * does to drain. Asked every 100 µs, the wait ends at most that much after
 * the frame left. How long it took goes to standard error, for the
 * benchmark's report.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/sockios.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>

#ifndef BENCH_LIBPCAP_PATH
#error "BENCH_LIBPCAP_PATH must name the libpcap file the tool loads"
#endif

/* Broadcast from the tool's fixed source address, IPv4/UDP 192.168.0.1 ->
 * 192.168.0.255, port 8 -> 8, the default settings and their checksum. */
static const unsigned char kFrame[60] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x5E, 0x1C, 0x00, 0x00, 0x08, 0x00, 0x45,
    0x00, 0x00, 0x2E, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0xB8, 0x6E, 0xC0, 0xA8, 0x00, 0x01,
    0xC0, 0xA8, 0x00, 0xFF, 0x00, 0x08, 0x00, 0x08, 0x00, 0x1A, 0x4A, 0x36, 0xAA, 0x01, 0x01,
    0x00, 0x08, 0x00, 0x80, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

/* As long as the tool waits for a held frame at most: a frame held longer
 * counts as not sent. */
static const long kLongestWaitMicroseconds = 2L * 1000 * 1000;
static const long kPollMicroseconds = 100;

struct Libpcap {
  pcap_t *(*create)(const char *, char *);
  int (*set_snaplen)(pcap_t *, int);
  int (*set_promisc)(pcap_t *, int);
  int (*set_timeout)(pcap_t *, int);
  int (*set_immediate_mode)(pcap_t *, int);
  int (*activate)(pcap_t *);
  int (*sendpacket)(pcap_t *, const unsigned char *, int);
  int (*fileno)(pcap_t *);
  void (*close)(pcap_t *);
};

/* dlsym answers a data pointer; POSIX lets it become a function pointer. */
#define RESOLVE(library, field, symbol) (*(void **)(&(field)) = dlsym((library), (symbol))) != NULL

static long MicrosecondsSince(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start->tv_sec) * 1000000L + (now.tv_nsec - start->tv_nsec) / 1000;
}

/* Waits until the socket `fd` holds no frame of its own any more. The time
 * it took, in µs; -1 when the frame is still held after the longest wait or
 * the kernel cannot tell. */
static long WaitUntilLeft(int fd) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const struct timespec poll = {0, kPollMicroseconds * 1000};
  for (;;) {
    int held = 0;
    if (ioctl(fd, SIOCOUTQ, &held) != 0) return -1;
    const long waited = MicrosecondsSince(&start);
    if (held == 0) return waited;
    if (waited >= kLongestWaitMicroseconds) return -1;
    nanosleep(&poll, NULL);
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s INTERFACE\n", argv[0]);
    return 2;
  }
  void *library = dlopen(BENCH_LIBPCAP_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 1;
  struct Libpcap pcap;
  if (!(RESOLVE(library, pcap.create, "pcap_create") &&
        RESOLVE(library, pcap.set_snaplen, "pcap_set_snaplen") &&
        RESOLVE(library, pcap.set_promisc, "pcap_set_promisc") &&
        RESOLVE(library, pcap.set_timeout, "pcap_set_timeout") &&
        RESOLVE(library, pcap.set_immediate_mode, "pcap_set_immediate_mode") &&
        RESOLVE(library, pcap.activate, "pcap_activate") &&
        RESOLVE(library, pcap.sendpacket, "pcap_sendpacket") &&
        RESOLVE(library, pcap.fileno, "pcap_fileno") &&
        RESOLVE(library, pcap.close, "pcap_close"))) {
    return 1;
  }

  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t *handle = pcap.create(argv[1], errbuf);
  if (handle == NULL) return 1;
  if (pcap.set_snaplen(handle, 30) != 0 || pcap.set_promisc(handle, 1) != 0 ||
      pcap.set_timeout(handle, 1) != 0 || pcap.set_immediate_mode(handle, 1) != 0 ||
      pcap.activate(handle) < 0) {
    pcap.close(handle);
    return 1;
  }
  const struct timespec settle = {0, 100 * 1000 * 1000};
  nanosleep(&settle, NULL);
  const int sent = pcap.sendpacket(handle, kFrame, (int)sizeof kFrame);
  const long held = sent == 0 ? WaitUntilLeft(pcap.fileno(handle)) : -1;
  pcap.close(handle);
  if (held < 0) return 1;
  fprintf(stderr, "frame held in the queue for %ld us\n", held);
  puts("Settings Saved !!!");
  return 0;
}
