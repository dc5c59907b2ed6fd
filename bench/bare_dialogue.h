/* What both bare start-up programs share with the tool whatever the system:
 * the list of adapters, the "Select Adapter" question, the menu, and the
 * answers read until Quit, written and read through stdio as a plain C
 * program would. Each program finds its adapters and their addresses in its
 * own system's way and hands each tail to ListAdapter.
 */
#ifndef OXAPELORN_BENCH_BARE_DIALOGUE_H
#define OXAPELORN_BENCH_BARE_DIALOGUE_H

#include <stdio.h>
#include <stdlib.h>

/* Bytes 3 to 5 of an adapter's hardware address, as its label shows them. */
struct Tail {
  unsigned bytes[3];
};

/* The listed adapters' tails, kept so that the menu of the adapter picked out
 * of several shows its address without asking the system again. */
struct Listed {
  struct Tail *tails;
  int count;
  int room;
};

static const char kRule[] = "\x1b[1;37m******************************************\x1b[0m\n";
static const char kListLabel[] = "\x1b[1;32m OXA-Pelorn \x1b[0m\x1b[1;33m %x:%x:%x \x1b[0m";
static const char kChoiceLabel[] = "\x1b[1;32mOXA-Pelorn\x1b[0m\x1b[1;33m %x:%x:%x \x1b[0m";

/* Writes the next adapter's list line and keeps its tail; 0 without memory. */
static int ListAdapter(struct Listed *listed, struct Tail tail) {
  if (listed->count == listed->room) {
    listed->room = listed->room ? 2 * listed->room : 64;
    struct Tail *grown = realloc(listed->tails, (size_t)listed->room * sizeof *grown);
    if (grown == NULL) return 0;
    listed->tails = grown;
  }
  listed->tails[listed->count++] = tail;
  printf("%d: ", listed->count);
  printf(kListLabel, tail.bytes[0], tail.bytes[1], tail.bytes[2]);
  fputs("\n", stdout);
  return 1;
}

static void ShowMenu(const char *label_format, struct Tail tail) {
  fputs("\n", stdout);
  fputs(kRule, stdout);
  printf(label_format, tail.bytes[0], tail.bytes[1], tail.bytes[2]);
  fputs("\n", stdout);
  fputs(kRule, stdout);
  fputs(
      "0: PLCA Enable [ 1 ]\n"
      "1: Local Node Id [ 0 ]\n"
      "2: Node Count [ 8 ]\n"
      "3: Burst Count [ 0 ]\n"
      "4: Burst Timer [ 128 ]\n"
      "5: Transmit Oppuritunity Timer [ 32 ]\n"
      "6: Enable Test Mode [ 0 ]\n"
      "7: Transmit Status Report Interval [ 0 ]\n"
      "8: Oscilliscope Trigger [ 0 ]\n"
      "9: Save Settings and Reset Configuration\n"
      "10: Quit\n"
      "\n"
      "Select Setting\n",
      stdout);
}

/* The rest of the run once every adapter is listed: the message for none,
 * or the question among several, the menu, and the answers until Quit. */
static int FinishDialogue(struct Listed *listed) {
  if (listed->count == 0) {
    puts("There is no OXA-Pelorn device connected");
    return 0;
  }
  int answer = 0;
  const char *label = kListLabel;
  struct Tail shown = listed->tails[listed->count - 1];
  if (listed->count > 1) {
    fputs("\nSelect Adapter\n", stdout);
    fflush(stdout);
    if (scanf("%d", &answer) != 1) return 0;
    if (answer >= 1 && answer <= listed->count) {
      label = kChoiceLabel;
      shown = listed->tails[answer - 1];
    }
  }
  ShowMenu(label, shown);
  fflush(stdout);
  while (scanf("%d", &answer) == 1 && answer != 10) {
  }
  free(listed->tails);
  return 0;
}

#endif
