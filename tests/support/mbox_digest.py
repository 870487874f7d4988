"""Lists what the mbox files below a folder hold, read with Python's mailbox and email.

usage: mbox_digest.py ROOT
One line per message: "M<TAB>subject"; one line per attachment of it:
"A<TAB>subject<TAB>file name<TAB>SHA-256 of the decoded bytes". Lines are sorted.
Exits 1 when a message does not parse.
"""
import email
import email.policy
import hashlib
import mailbox
import os
import sys


def main():
    lines = []
    for folder, _, files in os.walk(sys.argv[1]):
        for name in files:
            if not name.endswith(".mbox"):
                continue
            for message in mailbox.mbox(os.path.join(folder, name), create=False):
                parsed = email.message_from_bytes(message.as_bytes(), policy=email.policy.default)
                subject = str(parsed["subject"] or "")
                lines.append("M\t" + subject)
                for part in parsed.walk():
                    filename = part.get_filename()
                    if part.is_multipart() or not filename:
                        continue
                    data = part.get_payload(decode=True) or b""
                    lines.append("A\t%s\t%s\t%s" % (subject, filename, hashlib.sha256(data).hexdigest()))
    sys.stdout.write("".join(line + "\n" for line in sorted(lines)))


if __name__ == "__main__":
    main()
