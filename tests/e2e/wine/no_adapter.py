#!/usr/bin/env python3
"""Only other links, under Wine: the banner and the no-adapter message.

Wine's wpcap.dll describes each device by its Linux link name, never by its
alias, so none of the near misses of the product's name makes an adapter.
Nothing is asked and nothing goes out on any link.
"""

import wine_session as wine
from wine_session import check, netns

import no_adapter as linux
from expected_output import NO_ADAPTER


def main():
    args = wine.start()

    def body():
        with netns.Namespace("wnone") as ns:
            for name, peer, alias in linux.LINKS:
                ns.add_veth(name, peer, alias=alias)
            with wine.Wine(ns) as session:
                captures = [ns.capture(peer) for _, peer, _ in linux.LINKS]
                completed = session.run(args.program, "1\n9\n10\n")
                frames = [f for capture in captures for f in capture.stop()]
        wine.expect_ended_cleanly("no adapter", completed)
        wine.expect_transcript("no adapter", completed.stdout, wine.banner_and(NO_ADAPTER))
        check.expect_equal("frames sent", frames, [])

    check.main(body)


if __name__ == "__main__":
    main()
