#!/usr/bin/python3
"""Reads mail files with Python's email package and prints, per file, what a PST
message made from it must show: the header times, the address lists (groups give
their members) and the roles of the body parts.

Output per file:
  == <file name>
  date: <seconds since 1970 or ->       the Date header
  delivery: <seconds or ->              the first Received header's date, else the Date
  to|cc|bcc: <display name>\t<address>  one line per mailbox, in order
  plain: 0|1                            an inline text/plain part exists
  formatted: <type or ->                the first inline html, enriched, richtext or rtf part
  protected: 0|1                        the top level is multipart/signed or pkcs7-mime
"""
import email
import email.policy
import email.utils
import os
import sys


def seconds(text):
    if not text:
        return "-"
    try:
        return str(int(email.utils.parsedate_to_datetime(str(text)).timestamp()))
    except (TypeError, ValueError):
        return "-"


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        print("== " + os.path.basename(path))
        date = seconds(msg["date"])
        print("date: " + date)
        received = msg.get_all("received") or []
        delivery = date
        if received:
            first = str(received[0])
            delivery = seconds(first.rsplit(";", 1)[-1].strip())
        print("delivery: " + delivery)
        for kind in ("to", "cc", "bcc"):
            header = msg[kind]
            if header is None:
                continue
            for address in header.addresses:
                print("%s: %s\t%s" % (kind, address.display_name, address.addr_spec))
        plain = False
        formatted = "-"
        ctype = msg.get_content_type()
        protected = ctype in ("multipart/signed", "application/pkcs7-mime", "application/x-pkcs7-mime")
        if not protected:
            for part in msg.walk():
                if part.is_multipart() or part.get_content_type() == "message/rfc822":
                    continue
                disposition = part.get_content_disposition()
                if disposition not in (None, "inline"):
                    continue
                t = part.get_content_type()
                if t == "text/plain" and not plain:
                    plain = True
                elif t in ("text/html", "text/enriched", "text/richtext", "text/rtf") and formatted == "-":
                    formatted = t
        print("plain: %d" % plain)
        print("formatted: " + formatted)
        print("protected: %d" % protected)


if __name__ == "__main__":
    main(sys.argv[1:])
