#!/bin/busybox sh
# The init of the test guest (tests/companions/tst_guest.cpp): loads the floppy, CD and FAT and
# ISO 9660 drivers, then mounts the floppy and the CD again and again, and prints on the serial
# line, whenever one changes, what it holds: each file's MD5 sum and path, sorted by path,
# between "DISKETTE BEGIN" and "DISKETTE END"; "(no diskette)" when none can be mounted. The CD
# is read three times, by its Rock Ridge names, its Joliet names and its ISO 9660 names alone,
# each under its heading between "CD BEGIN" and "CD END"; "(no CD)" when none can be mounted.
# After a change of medium the first mount may fail; the next round tries again.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /cdrom
for m in floppy fat vfat nls_cp437 nls_utf8 scsi_common scsi_mod libata ata_piix cdrom sr_mod \
    isofs; do
    insmod /lib/$m.ko
done
dmesg -n 1
echo GUEST READY
# MD5 sum and path of every file below the mount point, sorted by path.
files() {
    (cd "$1" && find . -type f | sort | while read -r f; do
        echo "$(md5sum < "$f" | cut -c1-32) ${f#./}"
    done)
}
last=""
lastcd=""
while true; do
    if mount -t vfat -o ro,iocharset=utf8 /dev/fd0 /mnt 2>/dev/null; then
        now=$(files /mnt)
        umount /mnt
    else
        now="(no diskette)"
    fi
    if [ "$now" != "$last" ]; then
        printf 'DISKETTE BEGIN\n%s\nDISKETTE END\n' "$now"
        last=$now
    fi
    if mount -t iso9660 -o ro,iocharset=utf8 /dev/sr0 /cdrom 2>/dev/null; then
        cd=$(files /cdrom)
        umount /cdrom
    else
        cd="(no CD)"
    fi
    if [ "$cd" != "$lastcd" ]; then
        lastcd=$cd
        if [ "$cd" != "(no CD)" ]; then
            joliet=$(mount -t iso9660 -o ro,norock,iocharset=utf8 /dev/sr0 /cdrom 2>/dev/null \
                && files /cdrom && umount /cdrom)
            plain=$(mount -t iso9660 -o ro,norock,nojoliet /dev/sr0 /cdrom 2>/dev/null \
                && files /cdrom && umount /cdrom)
            cd=$(printf 'rock ridge\n%s\njoliet\n%s\niso 9660\n%s' "$cd" "$joliet" "$plain")
        fi
        printf 'CD BEGIN\n%s\nCD END\n' "$cd"
    fi
    sleep 0.2
done
