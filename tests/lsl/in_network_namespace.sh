#!/bin/sh
# Runs a program that makes LSL outlets, inlets or resolvers in a network
# namespace of its own, where the only card is loopback, with liblsl's
# configuration that keeps discovery and data on 127.0.0.1: liblsl's
# defaults would send discovery out of every card of the machine.
#   in_network_namespace.sh LOOPBACK_CONFIG PROGRAM [ARGUMENTS...]
set -eu
config=$1
shift
[ -f "$config" ] || { echo "no liblsl configuration at $config" >&2; exit 1; }
exec unshare -n sh -c 'ip link set lo up && LSLAPICFG="$0" exec "$@"' \
  "$config" "$@"
