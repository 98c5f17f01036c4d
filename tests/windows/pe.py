"""A small reader of PE files (32- and 64-bit): machine, export table, imported DLLs and
resources, enough to check what a plug-in DLL offers a host without loading it."""
import struct
from dataclasses import dataclass, field


class PEError(ValueError):
    pass


@dataclass
class Resource:
    type: object  # an int id or a name
    name: object
    language: int
    data: bytes


@dataclass
class PEFile:
    machine: int
    is_dll: bool
    export_dll_name: str = ""
    exports: list = field(default_factory=list)
    imports: list = field(default_factory=list)
    resources: list = field(default_factory=list)


IMAGE_FILE_DLL = 0x2000
MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    return parse(data)


def parse(data):
    def u16(off):
        return struct.unpack_from("<H", data, off)[0]

    def u32(off):
        return struct.unpack_from("<I", data, off)[0]

    if len(data) < 64 or data[:2] != b"MZ":
        raise PEError("no MZ header")
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PEError("no PE signature")
    machine, nsections = u16(pe + 4), u16(pe + 6)
    opt_size, characteristics = u16(pe + 20), u16(pe + 22)
    opt = pe + 24
    magic = u16(opt)
    if magic == 0x10B:
        dirs = opt + 96
    elif magic == 0x20B:
        dirs = opt + 112
    else:
        raise PEError("unknown optional header 0x%x" % magic)
    sections = []
    for i in range(nsections):
        s = opt + opt_size + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise PEError("RVA 0x%x lies in no section" % rva)

    def cstring(rva):
        o = offset(rva)
        return data[o:data.index(b"\0", o)].decode("ascii")

    def directory(i):
        return struct.unpack_from("<II", data, dirs + 8 * i)

    pe_file = PEFile(machine=machine, is_dll=bool(characteristics & IMAGE_FILE_DLL))

    rva, size = directory(0)
    if rva:
        e = offset(rva)
        name_rva, _, _, nnames, _, names_rva, _ = struct.unpack_from("<IIIIIII", data, e + 12)
        pe_file.export_dll_name = cstring(name_rva)
        names = offset(names_rva)
        pe_file.exports = [cstring(u32(names + 4 * i)) for i in range(nnames)]

    rva, size = directory(1)
    if rva:
        d = offset(rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", data, d)
            if not (lookup or name_rva or thunks):
                break
            pe_file.imports.append(cstring(name_rva))
            d += 20

    rva, size = directory(2)
    if rva:
        base = offset(rva)

        def entries(off):
            named, ids = struct.unpack_from("<HH", data, off + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", data, off + 16 + 8 * i)
                if key & 0x80000000:
                    s = base + (key & 0x7FFFFFFF)
                    n = u16(s)
                    key = data[s + 2:s + 2 + 2 * n].decode("utf-16-le")
                yield key, target

        for rtype, t in entries(base):
            for rname, n in entries(base + (t & 0x7FFFFFFF)):
                for lang, leaf in entries(base + (n & 0x7FFFFFFF)):
                    if leaf & 0x80000000:
                        raise PEError("a resource tree deeper than three levels")
                    data_rva, data_size = struct.unpack_from("<II", data, base + leaf)
                    o = offset(data_rva)
                    pe_file.resources.append(Resource(rtype, rname, lang, data[o:o + data_size]))
    return pe_file
