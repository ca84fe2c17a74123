#!/bin/sh
# Succeeds only inside a network namespace whose one interface is loopback, and that is up: the
# socket tests run there, so that nothing they send can leave the machine.
others=$(ip -o link show | awk -F': ' '$2 != "lo" {print $2}')
if [ -n "$others" ]; then
    echo "not in a loopback-only network namespace (interfaces: $others); run scripts/test.sh" >&2
    exit 1
fi
ip -o link show lo | grep -q 'UP' || { echo "loopback is down" >&2; exit 1; }
