# Interop peer: reads CBOR items as hex, one per line, and answers one line
# each: "ok <model>" with a neutral description of the decoded value, or
# "err <reason>". Used by test-interop.R as an independent decoder.
import io
import math
import sys

import cbor2


def fmt_float(v):
    if math.isnan(v):
        return "f:nan"
    if math.isinf(v):
        return "f:inf" if v > 0 else "f:-inf"
    return "f:" + ("%.17g" % v)


def model(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is cbor2.undefined:
        return "undef"
    if isinstance(v, cbor2.CBORSimpleValue):
        return "s:%d" % v.value
    if isinstance(v, int):
        return "i:%d" % v
    if isinstance(v, float):
        return fmt_float(v)
    if isinstance(v, str):
        return "t:" + v.encode("utf-8", "surrogatepass").hex()
    if isinstance(v, (bytes, bytearray)):
        return "b:" + bytes(v).hex()
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(model(e) for e in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(sorted(model(k) + ":" + model(e) for k, e in v.items())) + "}"
    if isinstance(v, cbor2.CBORTag):
        return "tag%d(%s)" % (v.tag, model(v.value))
    return "other:" + type(v).__name__


def main():
    sys.setrecursionlimit(10000)
    out = []
    for line in sys.stdin:
        data = bytes.fromhex(line.strip())
        try:
            fp = io.BytesIO(data)
            v = cbor2.CBORDecoder(fp).decode()
            if fp.tell() != len(data):
                out.append("err trailing bytes")
                continue
            out.append("ok " + model(v))
        except Exception as e:  # any refusal, whatever its class
            out.append("err " + type(e).__name__)
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


main()
