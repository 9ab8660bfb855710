#!/usr/bin/env python3
"""Writes the seed inputs of the wire-record fuzz targets into the folders next to this
script (fuzz_discovery_reply, fuzz_reply_header, fuzz_config_records, the bus driver's
replies: fuzz_bus_identity_reply, fuzz_bus_version_reply, fuzz_bus_device_list, and the
texts: fuzz_activation_request, fuzz_version_text), and of the scanned pages' files:
fuzz_scan_dib (bitmaps as a driver hands them over), fuzz_scan_jfif (a resolution and
a JPEG file's head), fuzz_scan_frames (a backend's frames and resolution) and
fuzz_scan_page_reads (a backend's frames as a page is read from it).

The bytes are built here from the record layouts, independently of the C++ encoders, so
the seeds also stand for what a real peer sends. Run it again after a layout change;
crash inputs that fuzzing found are kept in the same folders under their own names and
are not touched by this script.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed_" + name), "wb") as f:
        f.write(bytes(data))


def text(s, width):
    b = s.encode("latin-1")[:width]
    return b + bytes(width - len(b))


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# --- discovery --------------------------------------------------------------------

SERVER_MAC = bytes([0x00, 0x80, 0x92, 0x1A, 0x2B, 0xC3])


def discovery_reply(mac=SERVER_MAC, name="LANBOARD", model="RX-302", id_text=None, configd_type=0):
    if id_text is None:
        id_text = "%02X%02X%02X" % (mac[3], mac[4], mac[5])
    body = (
        b"THIS IS RX300"
        + mac
        + text(name, 16)
        + text(model, 20)
        + text("opaque", 32)
        + text("2.10", 8)
        + text("1.52", 4)
        + text(id_text, 6)
        + le32(1)  # NetworkType
        + le32(0)  # SoftwareBus
        + le32(configd_type)
        + le32(2)  # UsbPortCount
    )
    return body + bytes(173 - len(body))


def discovery_request(mac, sequence):
    stamp = b"".join(le32(v) for v in (2024, 3, 5, 14, 7, 9)) + le32(2062)
    return b"WHERE ARE YOU RX300" + mac + stamp + le32(sequence)


def discovery_input(datagram, filter_value=0, sender=(10, 1, 0, 7), adapter=0):
    return bytes([filter_value & 0xFF]) + bytes(sender) + bytes([adapter]) + datagram


def discovery_seeds():
    t = "fuzz_discovery_reply"
    good = discovery_reply()
    write(t, "valid_reply", discovery_input(good))
    write(t, "reply_172_bytes", discovery_input(good[:172]))
    write(t, "reply_174_bytes", discovery_input(good + b"\0"))
    write(t, "lower_case_id", discovery_input(discovery_reply(id_text="1a2bc3")))
    write(t, "id_not_matching_mac", discovery_input(discovery_reply(id_text="1A2BC4")))
    write(t, "own_request", discovery_input(discovery_request(bytes([2, 0, 0, 0, 0, 1]), 7)))
    write(t, "empty_model", discovery_input(discovery_reply(model="")))
    write(t, "cut_off_model", discovery_input(discovery_reply(model="USB Multifunction Se")))
    write(t, "uds_filter_2", discovery_input(discovery_reply(configd_type=2), filter_value=2, adapter=3))
    write(t, "uds_filter_0", discovery_input(discovery_reply(configd_type=1)))
    full = bytearray(good)
    full[19:99] = b"Z" * 80  # texts that fill their fields, no terminator
    write(t, "texts_without_terminator", discovery_input(bytes(full), filter_value=-1))


# --- configuration headers -----------------------------------------------------------

SERVER_ID = b"1A2BC3"
CLIENT_MAC = bytes([0x02, 0, 0, 0, 0, 0x01])


def request_header(opcode, direction, params=bytes(32)):
    return SERVER_ID + le32(opcode) + le32(direction) + CLIENT_MAC + params


def reply_header(opcode, direction, status, server_id=SERVER_ID):
    return server_id + le32(opcode) + le32(direction) + le32(status) + bytes(4)


def reply_header_seeds():
    t = "fuzz_reply_header"
    get_tcpip = request_header(4, 0)
    write(t, "matching_reply", get_tcpip + reply_header(4, 0, 0))
    write(t, "matching_reply_with_payload", get_tcpip + reply_header(4, 0, 0) + bytes([192, 168, 1, 20]) + bytes(92))
    write(t, "echoed_own_request", get_tcpip + get_tcpip)
    write(t, "reply_21_bytes", get_tcpip + reply_header(4, 0, 0)[:21])
    write(t, "other_opcode", get_tcpip + reply_header(5, 0, 0))
    write(t, "other_server", get_tcpip + reply_header(4, 0, 0, server_id=b"FFFFFF"))
    login = request_header(1, 0, text("administrator-16", 16) + text("password", 16))
    write(t, "login_status_80", login + reply_header(1, 0, 80))
    write(t, "short_request", get_tcpip[:19])


# --- configuration records -------------------------------------------------------------
# The first byte chooses the record, in the order of the table in fuzz_config_records.cpp.

GENERAL, TCPIP, PROTOCOL, SNMP, EMAIL, WIRELESS, ACCOUNTS, TIME, SHARES, ACCOUNT_REQUEST, FIRMWARE = range(11)
SIZES = {
    GENERAL: 220,
    TCPIP: 96,
    PROTOCOL: 200,
    SNMP: 348,
    EMAIL: 540,
    WIRELESS: 468,
    ACCOUNTS: 900,
    TIME: 116,
    SHARES: 848,
    ACCOUNT_REQUEST: 900,
    FIRMWARE: 524,
}


def record(choice, fields):
    """fields: list of (offset, bytes)."""
    body = bytearray(SIZES[choice])
    for offset, data in fields:
        body[offset : offset + len(data)] = data
    return bytes([choice]) + bytes(body)


def config_seeds():
    t = "fuzz_config_records"
    write(t, "general", record(GENERAL, [(0, text("Office", 52)), (52, text("SIXTEEN-CHAR-NAM", 16)),
                                         (84, le32(2)), (88, le32(12)), (92, le32(1))]))
    write(t, "tcpip", record(TCPIP, [(0, bytes([192, 168, 1, 20])), (24, bytes([1, 2, 0xFF, 1])), (28, le32(86400))]))
    write(t, "protocol_defaults", record(PROTOCOL, [(0, bytes([2] * 12)), (32, bytes([2] * 24)), (52, le32(0x0101))]))
    write(t, "snmp", record(SNMP, [(0, b"A" * 16), (16, b"B" * 16), (340, le32(5)), (344, le32(0))]))
    write(t, "email", record(EMAIL, [(0, text("Alert", 78)), (340, le32(2)), (344, le32(1))]))
    write(t, "wireless", record(WIRELESS, [(28, text("home-net", 36)), (104, le32(5)), (308, le32(101)),
                                           (120, b"K" * 112)]))
    write(t, "accounts", record(ACCOUNTS, [(i * 36, b"U" * 16 + b"P" * 16 + le32(2)) for i in range(25)]))
    write(t, "time_empty", record(TIME, [(0, le32(100))]))
    write(t, "shares", record(SHARES, [(0, b"S" * 96), (96, text("Inkjet", 96))]))
    write(t, "account_request", record(ACCOUNT_REQUEST, [(0, text("Add", 36)), (36, text("guest", 16)),
                                                         (68, le32(1))]))
    write(t, "firmware_last_chunk", record(FIRMWARE, [(0, le32(1)), (4, le32(1024)), (8, le32(276))]))
    write(t, "firmware_length_too_big", record(FIRMWARE, [(0, le32(1300)), (8, le32(0xFFFFFFFF))]))
    write(t, "general_short", record(GENERAL, [])[:220])  # one byte short of the record
    write(t, "tcpip_long", record(TCPIP, []) + b"\xee")
    write(t, "choice_only", bytes([PROTOCOL]))


# --- bus driver replies -----------------------------------------------------------


def identity_reply(length, address=(10, 42, 0, 11)):
    data = bytes([length, 0, 0, 0]) + bytes(address)
    return (data + bytes(max(0, length - len(data))))[:max(length, 4)]


def device_record(number, vid, pid, kind, count, texts, interfaces=()):
    head = bytes([number]) + struct.pack("<HH", vid, pid) + bytes([kind, count])
    head += b"".join(le32(len(t)) for t in texts) + b"".join(texts)
    head += bytes([len(interfaces)])
    for a, b in interfaces:
        head += le32(len(a)) + le32(len(b)) + a + b
    return head


def device_list(records, valid=1, count=None):
    n = len(records) if count is None else count
    return bytes([valid, 0, 0, 0, n, 0, 0, 0]) + b"".join(records)


def bus_seeds():
    t = "fuzz_bus_identity_reply"
    write(t, "eight_bytes", identity_reply(8))
    write(t, "no_identity", identity_reply(0))
    write(t, "seven_bytes", identity_reply(7))
    write(t, "length_past_reply", identity_reply(8)[:6])
    write(t, "sixty_four_bytes", identity_reply(64))
    write(t, "length_past_buffer", bytes([200, 0, 0, 0, 10, 42, 0, 11]) + bytes(56))

    t = "fuzz_bus_version_reply"
    write(t, "one_zero_minus_one", bytes([1, 0, 0, 0, 1, 0, 255]))
    write(t, "not_valid", bytes([0, 0, 0, 0, 1, 2, 3]))
    write(t, "six_bytes", bytes([1, 0, 0, 0, 1, 2]))
    write(t, "sixty_four_bytes", bytes([1, 0, 0, 0, 128, 127, 5]) + bytes(57))

    t = "fuzz_bus_device_list"
    printer = device_record(12, 0x04B8, 0x085C, 0, 0, [b"PRINTER", b"", b"ORVANTE", b"OP-105", b"X3Q0001"],
                            [(b"07/01/02", b"usbprint")])
    storage = device_record(3, 0x2C3D, 0x01E7, 2, 1, [b"MASS STORAGE", b"OFFICE-PC", b"MIRELDA", b"HD", b"S" * 63])
    write(t, "two_devices", device_list([printer, storage]))
    write(t, "empty", device_list([]))
    write(t, "not_valid", device_list([printer], valid=0))
    write(t, "text_of_64_bytes", device_list([device_record(1, 1, 2, 0, 0, [b"P" * 64, b"", b"", b"", b""])]))
    write(t, "count_past_records", device_list([printer], count=3))
    write(t, "interface_past_reply", device_list([device_record(1, 1, 2, 0, 0, [b"HID"] + [b""] * 4,
                                                                [(b"A" * 300, b"")])])[:200])
    write(t, "full_buffer", device_list([printer] * 40)[:2048])


# --- texts: the single-instance request line and version texts --------------------


def text_seeds():
    t = "fuzz_activation_request"
    write(t, "request", b"activate\n")
    write(t, "request_in_part", b"activ")
    write(t, "other_line", b"show\n")
    write(t, "crlf", b"activate\r\n")
    write(t, "flood", b"activate\n" + b"a" * 64)
    t = "fuzz_version_text"
    # Up to three texts, separated by a byte 0xFF.
    write(t, "configd_versions", b"1.23\xff1.24\xff1.52")
    write(t, "fraction_digits", b"1.2\xff1.16\xff1.160")
    write(t, "long_major", b"123456789012345678901.0\xff9.99\xff10.0")
    write(t, "suffix_and_zero_byte", b"1.52a\xff1.5\x00\xff1.50")
    write(t, "no_versions", b"\xffabc\xff.5")


# --- scanned pages -------------------------------------------------------------------


def dib(width, height, bits, colours=None, compression=0, header=40, image_size=None, pixels=None):
    stride = ((width * bits + 31) // 32) * 4
    clr_used = colours if colours is not None else 0
    if colours is None:
        colours = (1 << bits) if bits <= 8 else 0
    if image_size is None:
        image_size = stride * abs(height)
    head = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, image_size, 11811, 11811,
                       clr_used, 0)
    head += bytes(header - 40)
    table = b"".join(struct.pack("<BBBB", i & 0xFF, i & 0xFF, i & 0xFF, 0) for i in range(colours))
    if pixels is None:
        pixels = bytes((i * 7) & 0xFF for i in range(stride * abs(height)))
    return head + table + pixels


def scan_seeds():
    t = "fuzz_scan_dib"
    write(t, "colour_24", dib(5, 3, 24))
    write(t, "grey_8", dib(7, 2, 8))
    write(t, "line_art_1", dib(9, 4, 1))
    write(t, "top_down_32", dib(3, -2, 32))
    write(t, "v5_header_16", dib(4, 2, 16, header=124))
    write(t, "bit_fields_32", dib(2, 2, 32, compression=3)[:40] + le32(0xFF0000) + le32(0xFF00) + le32(0xFF)
          + bytes(16))
    write(t, "rle8", dib(4, 2, 8, compression=1, image_size=6, pixels=bytes([2, 5, 0, 0, 0, 1])))
    write(t, "short_pixels", dib(5, 3, 24)[:-1])
    write(t, "huge_height", dib(5, 3, 24)[:8] + le32(0x7FFFFFFF) + dib(5, 3, 24)[12:])
    write(t, "too_many_colours", dib(2, 2, 8, colours=300)[:1100])

    t = "fuzz_scan_jfif"
    jfif = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0, 16]) + b"JFIF\0" + bytes([1, 1, 1, 0, 72, 0, 72, 0, 0])
    write(t, "dpi_300", struct.pack(">I", 300) + jfif + bytes(46))
    write(t, "dpi_0", struct.pack(">I", 0) + jfif)
    write(t, "dpi_large", struct.pack(">I", 70000) + jfif)
    write(t, "dpi_negative", struct.pack(">i", -3) + jfif)
    write(t, "jfif_elsewhere", struct.pack(">I", 300) + bytes([0xFF, 0xD8, 0xFF, 0xE1, 0, 30]) + b"xxxxJFIF\0"
          + bytes(40))
    write(t, "short", struct.pack(">I", 300) + jfif[:12])

    t = "fuzz_scan_frames"
    GRAY, RGB, RED, GREEN, BLUE = range(5)

    def frames(dpi, *specs):
        # specs: (format, depth, pixels per line, bytes per line, data)
        head = struct.pack("<d", dpi) + bytes([len(specs) - 1])
        for fmt, depth, pixels, per_line, data in specs:
            head += bytes([fmt, depth]) + struct.pack("<iiH", pixels, per_line, len(data))
        return head + b"".join(spec[4] for spec in specs)

    write(t, "rgb_8", frames(300, (RGB, 8, 3, 9, bytes(range(27)))))
    write(t, "gray_16", frames(150, (GRAY, 16, 2, 4, bytes(range(12)))))
    write(t, "line_art", frames(600, (GRAY, 1, 9, 2, bytes([0x80, 0x01, 0xFF, 0x00]))))
    write(t, "three_pass", frames(75, (RED, 8, 2, 2, b"\x10\x20"), (GREEN, 8, 2, 2, b"\x30\x40"),
                                  (BLUE, 8, 2, 2, b"\x50\x60")))
    write(t, "dpi_past_the_header", frames(2e8, (GRAY, 8, 1, 1, b"\x07")))
    write(t, "dpi_past_fix32", frames(40000.5, (GRAY, 8, 1, 1, b"\x07")))
    write(t, "dpi_infinite", frames(float("inf"), (GRAY, 8, 1, 1, b"\x07")))
    write(t, "dpi_not_a_number", frames(float("nan"), (GRAY, 8, 1, 1, b"\x07")))
    write(t, "dpi_negative", frames(-1e300, (GRAY, 8, 1, 1, b"\x07")))
    write(t, "short_line", frames(300, (RGB, 8, 4, 4, bytes(8))))
    write(t, "huge_width", frames(300, (GRAY, 8, 0x7FFFFFFF, 0x7FFFFFFF, bytes(16))))

    t = "fuzz_scan_page_reads"
    OTHER = 5
    LAST, ERROR = 1, 2

    def page(dpi, specs, cancel_at=0):
        # specs: (format, flags, depth, chunk, pixels per line, bytes per line, lines, data)
        head = struct.pack("<d", dpi) + bytes([(len(specs) - 1) | cancel_at << 2])
        for fmt, flags, depth, chunk, pixels, per_line, lines, data in specs:
            head += bytes([fmt, flags, depth, chunk]) + struct.pack("<iiiH", pixels, per_line, lines, len(data))
        return head + b"".join(spec[7] for spec in specs)

    most = 0x7FFFFFFF
    write(t, "rgb_known_length", page(300, [(RGB, LAST, 8, 0, 3, 9, 3, bytes(range(27)))]))
    write(t, "gray_in_small_reads", page(150, [(GRAY, LAST, 16, 3, 2, 4, 3, bytes(range(12)))]))
    write(t, "line_art_unknown_length", page(600, [(GRAY, LAST, 1, 0, 9, 2, -1, bytes([0x80, 0x01, 0xFF, 0x00]))]))
    write(t, "three_pass", page(75, [(RED, 0, 8, 1, 2, 2, 1, b"\x10\x20"), (GREEN, 0, 8, 1, 2, 2, 1, b"\x30\x40"),
                                     (BLUE, LAST, 8, 1, 2, 2, 1, b"\x50\x60")]))
    write(t, "huge_second_frame", page(75, [(RED, 0, 8, 0, 4, 4, 4, bytes(16)), (GREEN, 0, 8, 0, 4, most, most, b""),
                                            (BLUE, LAST, 8, 0, 4, 4, 4, bytes(16))]))
    write(t, "huge_third_frame", page(75, [(RED, 0, 8, 0, 4, 4, 4, bytes(16)), (GREEN, 0, 8, 0, 4, 4, 4, bytes(16)),
                                           (BLUE, LAST, 8, 0, 4, 200000, 200000, b"")]))
    write(t, "huge_first_frame", page(300, [(RGB, LAST, 8, 0, 20000, 60000, 30000, b"")]))
    write(t, "no_pixels", page(300, [(GRAY, LAST, 8, 0, 0, 8, 4, bytes(32))]))
    write(t, "short_lines", page(300, [(RGB, LAST, 8, 0, 100, 50, 4, bytes(200))]))
    write(t, "short_lines_unknown_length", page(300, [(RGB, LAST, 8, 0, 100, 50, -1, bytes(200))]))
    write(t, "read_error", page(300, [(GRAY, LAST | ERROR, 8, 0, 4, 4, 4, bytes(8))]))
    write(t, "cancelled", page(300, [(GRAY, LAST, 8, 2, 4, 4, 4, bytes(16))], cancel_at=3))
    write(t, "page_ends_early", page(300, [(GRAY, LAST, 8, 0, 4, 4, 4, bytes(9))]))
    write(t, "other_format", page(300, [(OTHER, LAST, 8, 0, 4, 4, 1, bytes(4))]))
    write(t, "frames_that_never_end", page(300, [(RED, 0, 8, 0, 2, 2, 1, b"\x10\x20")]))


if __name__ == "__main__":
    discovery_seeds()
    reply_header_seeds()
    config_seeds()
    bus_seeds()
    text_seeds()
    scan_seeds()
