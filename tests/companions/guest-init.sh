#!/bin/busybox sh
# The init of the test guest (tests/companions/tst_guest.cpp): loads the floppy and FAT drivers,
# then mounts the floppy again and again, and prints on the serial line, whenever it changes,
# what the diskette holds: each file's MD5 sum and path, sorted by path, between
# "DISKETTE BEGIN" and "DISKETTE END"; "(no diskette)" when none can be mounted. After a
# change of diskette the first mount may fail; the next round tries again.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in floppy fat vfat nls_cp437 nls_utf8; do insmod /lib/$m.ko; done
dmesg -n 1
echo GUEST READY
last=""
while true; do
    if mount -t vfat -o ro,iocharset=utf8 /dev/fd0 /mnt 2>/dev/null; then
        now=$(cd /mnt && find . -type f | sort | while read -r f; do
            echo "$(md5sum < "$f" | cut -c1-32) ${f#./}"
        done)
        umount /mnt
    else
        now="(no diskette)"
    fi
    if [ "$now" != "$last" ]; then
        printf 'DISKETTE BEGIN\n%s\nDISKETTE END\n' "$now"
        last=$now
    fi
    sleep 0.2
done
