"""Whether two builds' DLLs and programs are the same bytes once what changes with every
link is blanked: the COFF header's time stamp, the optional header's checksum, the export
directory's time stamp and the debug directory entries' time stamps. The two build trees
are given; every .dll and .exe below the first is compared with its namesake in the
second. Exits 1 when one differs or is missing."""
import pathlib
import struct
import sys


def blanked(data):
    b = bytearray(data)
    pe = struct.unpack_from("<I", b, 0x3C)[0]
    sections = struct.unpack_from("<H", b, pe + 6)[0]
    optional_size = struct.unpack_from("<H", b, pe + 20)[0]
    optional = pe + 24
    b[pe + 8:pe + 12] = bytes(4)
    b[optional + 64:optional + 68] = bytes(4)
    pe32 = struct.unpack_from("<H", b, optional)[0] == 0x10B
    directories = optional + (96 if pe32 else 112)
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", b, table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        return None

    export_rva = struct.unpack_from("<I", b, directories)[0]
    at = file_offset(export_rva) if export_rva else None
    if at is not None:
        b[at + 4:at + 8] = bytes(4)
    debug_rva, debug_size = struct.unpack_from("<II", b, directories + 8 * 6)
    at = file_offset(debug_rva) if debug_rva else None
    if at is not None:
        for k in range(debug_size // 28):
            b[at + 28 * k + 4:at + 28 * k + 8] = bytes(4)
    return bytes(b)


def main(first, second):
    first, second = pathlib.Path(first), pathlib.Path(second)
    differing = 0
    for f in sorted(first.rglob("*")):
        if f.suffix.lower() not in (".dll", ".exe") or "CMakeFiles" in f.parts:
            continue
        g = second / f.relative_to(first)
        if not g.exists():
            print(f"missing: {g}")
            differing += 1
            continue
        same = blanked(f.read_bytes()) == blanked(g.read_bytes())
        print(f"{'same' if same else 'DIFFERENT'}: {f.relative_to(first)}")
        differing += not same
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
