#!/bin/sh
# A stand-in for VirtualBox's VBoxManage (tests/companions/tst_vboxmachine.cpp): one machine
# "OS2" with a SATA and a floppy controller. It answers exactly
#   showvminfo VM --machinereadable
#   storageattach OS2 --storagectl Floppy --port 0 --device 0 --type fdd --medium FILE|emptydrive
# logs every command line beside itself (calls.log, each argument ended by "|"), keeps what the
# floppy drive holds (floppy), and refuses anything else. While a file "hang" lies beside it,
# it never ends (its process id in hanging.pid).
dir=$(dirname "$0")
line=""
for a in "$@"; do line="$line$a|"; done
printf '%s\n' "$line" >> "$dir/calls.log"
if [ -e "$dir/hang" ]; then
    echo $$ > "$dir/hanging.pid"
    exec sleep 600
fi
if [ $# -eq 3 ] && [ "$1" = showvminfo ] && [ "$3" = --machinereadable ]; then
    if [ "$2" != OS2 ]; then
        echo "VBoxManage: error: Could not find a registered machine named '$2'" >&2
        exit 1
    fi
    echo 'name="OS2"'
    echo 'VMState="running"'
    echo 'storagecontrollername0="SATA"'
    echo 'storagecontrollertype0="IntelAhci"'
    echo '"SATA-0-0"="/vms/os2.vdi"'
    echo 'storagecontrollername1="Floppy"'
    echo 'storagecontrollertype1="I82078"'
    echo "\"Floppy-0-0\"=\"$(cat "$dir/floppy" 2>/dev/null || echo emptydrive)\""
    exit 0
fi
if [ $# -eq 12 ] && [ "$1|$2|$3|$4|$5|$6|$7|$8|$9|${10}|${11}" \
        = "storageattach|OS2|--storagectl|Floppy|--port|0|--device|0|--type|fdd|--medium" ]; then
    printf '%s' "${12}" > "$dir/floppy"
    exit 0
fi
echo "VBoxManage: error: unexpected command line: $*" >&2
exit 2
