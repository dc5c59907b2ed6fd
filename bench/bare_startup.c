/* The least a program can do to reach the settings menu on Linux, as the
 * yardstick for oxapelorn-settings' start-up: load libpcap from the same
 * fixed path, take one device list from it, and for each device that is an
 * adapter read the kernel's link table once over rtnetlink (the way the tool
 * reads its interface table) to find the adapter's hardware address. Then
 * it prints a menu and reads the operator's answers, as the tool does.
 *
 * Everything the tool does beyond this (describing every device from sysfs,
 * reading every link's facts and converting them to its Windows layout, the
 * second lookup for an adapter picked out of several, C++ streams) is what
 * the benchmark puts a price on.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifndef BENCH_LIBPCAP_PATH
#error "BENCH_LIBPCAP_PATH must name the libpcap file the tool loads"
#endif

/* The tool counts an interface as an adapter when its description names the
 * product, and on Linux the description starts with the interface name. */
static const char kProduct[] = "VardolinPelorn";

typedef int (*FindAllDevs)(pcap_if_t **, char *);

/* As in the tool, the device list stays until the process ends; held here so
 * that it stays reachable rather than leaked. */
static pcap_if_t *devices;

/* One RTM_GETLINK dump, the same request the tool makes; copies the
 * link-layer address of `interface_name` into `address`. Answers the
 * address's length, 0 when the link was not found, -1 on failure. */
static int LinkAddress(const char *interface_name, unsigned char address[8]) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = (unsigned)time(NULL);
  request.info.ifi_family = AF_UNSPEC;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, sizeof request, 0, (struct sockaddr *)&kernel, sizeof kernel) < 0) {
    close(fd);
    return -1;
  }

  /* The same receive buffer as the tool's: the kernel sizes its dump
   * messages to what the reader takes. */
  static unsigned char buffer[64 * 1024];
  int found = 0;
  for (;;) {
    /* MSG_TRUNC, as the tool asks, makes a message cut by the buffer show. */
    ssize_t received = recv(fd, buffer, sizeof buffer, MSG_TRUNC);
    if (received <= 0 || (size_t)received > sizeof buffer) {
      close(fd);
      return -1;
    }
    size_t length = (size_t)received;
    size_t offset = 0;
    while (offset + sizeof(struct nlmsghdr) <= length) {
      struct nlmsghdr *message = (struct nlmsghdr *)(buffer + offset);
      if (message->nlmsg_len < sizeof(struct nlmsghdr) || offset + message->nlmsg_len > length) {
        close(fd);
        return -1;
      }
      offset += NLMSG_ALIGN(message->nlmsg_len);
      if (message->nlmsg_type == NLMSG_DONE) {
        close(fd);
        return found;
      }
      if (message->nlmsg_type == NLMSG_ERROR) {
        close(fd);
        return -1;
      }
      if (message->nlmsg_type != RTM_NEWLINK || found) continue;
      const unsigned char *body = NLMSG_DATA(message);
      const size_t body_length = message->nlmsg_len - NLMSG_HDRLEN;
      const unsigned char *link_address = NULL;
      size_t link_address_length = 0;
      int is_it = 0;
      size_t at = NLMSG_ALIGN(sizeof(struct ifinfomsg));
      while (at + sizeof(struct rtattr) <= body_length) {
        const struct rtattr *attribute = (const struct rtattr *)(body + at);
        if (attribute->rta_len < sizeof(struct rtattr) || at + attribute->rta_len > body_length) {
          break;
        }
        const char *payload = (const char *)attribute + RTA_LENGTH(0);
        const size_t payload_length = attribute->rta_len - RTA_LENGTH(0);
        if (attribute->rta_type == IFLA_IFNAME) {
          is_it = strncmp(payload, interface_name, payload_length) == 0;
        } else if (attribute->rta_type == IFLA_ADDRESS) {
          link_address = (const unsigned char *)payload;
          link_address_length = payload_length;
        }
        at += RTA_ALIGN(attribute->rta_len);
      }
      if (is_it && link_address != NULL) {
        found = link_address_length > 8 ? 8 : (int)link_address_length;
        memcpy(address, link_address, (size_t)found);
      }
    }
  }
}

static void ShowLabel(int number, const unsigned char address[8], int length) {
  unsigned tail[3] = {0, 0, 0};
  if (length == 6) {
    tail[0] = address[3];
    tail[1] = address[4];
    tail[2] = address[5];
  }
  printf("%d: \x1b[1;32m OXA-Pelorn \x1b[0m\x1b[1;33m %x:%x:%x \x1b[0m\n", number, tail[0],
         tail[1], tail[2]);
}

int main(void) {
  void *library = dlopen(BENCH_LIBPCAP_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    puts("libpcap could not be loaded");
    return 1;
  }
  /* dlsym answers a data pointer; POSIX lets it become a function pointer. */
  FindAllDevs find_all_devs;
  *(void **)(&find_all_devs) = dlsym(library, "pcap_findalldevs");
  if (find_all_devs == NULL) return 1;

  char errbuf[PCAP_ERRBUF_SIZE];
  if (find_all_devs(&devices, errbuf) != 0) {
    puts("no device list");
    return 1;
  }

  int adapters = 0;
  for (pcap_if_t *device = devices; device != NULL; device = device->next) {
    if (device->name == NULL || strstr(device->name, kProduct) == NULL) continue;
    unsigned char address[8];
    int length = LinkAddress(device->name, address);
    ShowLabel(++adapters, address, length);
  }
  if (adapters == 0) {
    puts("There is no OXA-Pelorn device connected");
    return 0;
  }

  int answer = 0;
  if (adapters > 1) {
    puts("\nSelect Adapter");
    if (scanf("%d", &answer) != 1) return 0;
  }
  puts("\n0: PLCA Enable [ 1 ]\n...\n9: Save Settings and Reset Configuration\n10: Quit\n\n"
       "Select Setting");
  while (scanf("%d", &answer) == 1 && answer != 10) {
  }
  return 0;
}
