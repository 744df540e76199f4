#!/usr/bin/env python3
"""One request to devgateway's test endpoints; prints the answer's body.

   gateway_call.py BASE_URL METHOD PATH [JSON_BODY]
"""
import sys
import urllib.request


def main():
    base, method, path = sys.argv[1:4]
    body = sys.argv[4].encode() if len(sys.argv) > 4 else None
    request = urllib.request.Request(base + path, data=body, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        sys.stdout.write(answer.read().decode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
