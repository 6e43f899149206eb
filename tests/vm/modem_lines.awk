# DTR and RTS as the emulated chips saw them, from QEMU's trace log
# (-msg timestamp=on: "PID@SECONDS.MICROS:event ..."): each time a line went
# up and then down again is a pulse; its length is printed. A pulse longer
# than limit_ms (50 ms: far longer than an open takes to drop the lines) is a
# line left up while the port was in use, and fails.
#   16550: writes to the modem control register (offset 4): DTR bit 0, RTS
#     bit 1. The trace does not say which UART, so an open is known by its
#     own three writes in a row: the driver's start-up (lines low), open()'s
#     rise, and the drop; the pulse is rise to drop. Any other rise once the
#     first open has been seen is a line raised while a port is in use, and
#     fails. (The console's rises at boot come before any open.)
#   FT232: modem-control requests (0x4001), per device: the value's bits 8/9
#     say which lines it sets, bits 0/1 to what.
function stamp(field,   parts) {
    split(field, parts, "[@:]")
    return parts[2] + 0
}
function hex(text,   i, n) {
    n = 0
    text = tolower(text)
    sub(/^0x/, "", text)
    for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return n
}
function bit(value, k) { return int(value / 2 ^ k) % 2 }
function pulse(kind, line, ms) {
    printf "vm-suite: pulse %s %s %.3f ms\n", kind, line, ms
    if (ms > limit_ms) { printf "vm-suite: FAIL %s %s stayed up %.3f ms\n", kind, line, ms; failed = 1 }
    count[kind]++
    if (ms > longest[kind]) longest[kind] = ms
}
BEGIN { limit_ms = 50 }
/serial_write write addr 0x04 val/ {
    t = stamp($1)
    value = hex($NF)
    up = bit(value, 0) || bit(value, 1)
    if (n_mcr >= 1 && !mcr_up[n_mcr] && up) rise_at = t  # a rise right after lines low
    else if (rise_at != "" && !up) {
        pulse("16550", "DTR/RTS", (t - rise_at) * 1000)
        opened = 1
    } else if (opened && up && !mcr_up[n_mcr]) {
        printf "vm-suite: FAIL 16550 DTR/RTS raised while a port was in use\n"
        failed = 1
    }
    if (!(up && !mcr_up[n_mcr] && n_mcr >= 1)) rise_at = ""
    mcr_up[++n_mcr] = up
}
/usb_serial_handle_control/ && /got control 0x4001,/ {
    t = stamp($1)
    device = $3
    value = hex($NF)
    for (line = 0; line < 2; line++) {
        if (!bit(value, 8 + line)) continue
        key = device SUBSEP line
        if (bit(value, line)) { if (!(key in ftdi_up)) ftdi_up[key] = t }
        else if (key in ftdi_up) { pulse("FT232", line == 0 ? "DTR" : "RTS", (t - ftdi_up[key]) * 1000); delete ftdi_up[key] }
    }
}
END {
    for (kind in count) printf "vm-suite: %s: %d pulses, the longest %.3f ms\n", kind, count[kind], longest[kind]
    if (!("16550" in count) || !("FT232" in count)) { print "vm-suite: FAIL no open pulse seen at one of the chips"; failed = 1 }
    if (!failed) print "vm-suite: ok DTR and RTS low from set-up to close at both chips"
    exit failed
}
