#!/bin/sh
# Runs a test in a network namespace of its own where the system allows it (as root, for
# example on CI). The per-user queue name lives in the network namespace, so a Pakmule or a
# benchmark that the same user runs meanwhile cannot take the name away from the test.
# Elsewhere the test runs as it is and takes turns with the other queue tests only.
if unshare --net true 2>/dev/null; then
    exec unshare --net -- "$@"
fi
exec "$@"
