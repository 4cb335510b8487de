#!/usr/bin/env python3
# Writes the Lua writer target's hand-made seeds (inputs shaped as libFuzzer's FuzzedDataProvider
# reads them: texts from the front, numbers from the back):
#   fuzz/lua_writer_seeds.py fuzz/corpus/lua_writer
import struct, sys
class Enc:
    def __init__(self): self.front = b''; self.back = []
    def s(self, text):
        if isinstance(text, str): text = text.encode('utf-8', 'surrogateescape')
        self.front += text.replace(b'\\', b'\\\\') + b'\\e'
    def small(self, v): self.back.append(v)           # a range under 256
    def u64(self, v):
        v &= (1 << 64) - 1
        for i in range(7, -1, -1): self.back.append((v >> (8 * i)) & 0xFF)
    def i64(self, v): self.u64(v + (1 << 63))           # offset from the smallest value
    def f64(self, x): self.u64(struct.unpack('<Q', struct.pack('<d', x))[0])
    def data(self): return self.front + bytes(reversed(self.back))

def doc(generated_at, specs):
    e = Enc()
    e.i64(generated_at)
    e.small(len(specs) - 1)
    for spec, bosses in specs:
        e.s(spec); e.small(len(bosses))
        for boss, regions in bosses:
            e.s(boss); e.small(len(regions))
            for region, builds in regions:
                e.s(region); e.small(len(builds))
                for rank, player, talents, score in builds:
                    e.i64(rank); e.s(player); e.s(talents); e.f64(score)
    return e.data()

out = sys.argv[1]
nan, inf = float('nan'), float('inf')
seeds = {
  'hostile_texts': doc(1700000000000, [('Mage:Fire', [
      (']] os.exit(3) --[[', [('EU', [(1, '"); os.exit(3) --', 'back\\slash\\', 988.9)])]),
      ('nul\0byte\r\n\t', [('\x7f\x1b[31m', [(2, '--[==[', '\x01' + '23', 0.1)])]),
      ('caf\xe9 \U0001F409', [('\udcff\udcfe raw', [(3, '', '"', -1.5)])]),
  ])]),
  'numbers': doc(-(1 << 63), [('Warrior:Arms', [('Boss', [('US', [
      ((1 << 63) - 1, 'a', 'b', -0.0), (-(1 << 63), 'c', 'd', nan),
      ((1 << 53) + 1, 'e', 'f', inf), (0, 'g', 'h', 5e-324)])])])]),
  'numbers_more': doc((1 << 63) - 1, [('Warrior:Fury', [('Boss', [('KR', [
      (1, 'a', 'b', 1e308), (2, 'c', 'd', -inf), (3, 'e', 'f', 0.0), (4, 'g', 'h', 1 / 3)])])])]),
  'repeated_names': doc(1, [('Druid:Feral', [
      ('Same', [('EU', [(1, 'first', 't', 1.0)]), ('EU', [(2, 'second', 't', 2.0)])]),
      ('Same', [('US', [(3, 'third', 't', 3.0)])])]),
      ('Druid:Feral', [('Other', [])])]),
  'two_specs': doc(42, [('Mage:Frost', [('A', [('EU', [])])]), ('Priest:Holy', [])]),
  'empty': doc(0, [('', [])]),
}
for name, data in seeds.items():
    open(out + '/' + name, 'wb').write(data)
