#!/usr/bin/env python3
"""Writes the fuzz targets' seed folders: fuzz/seeds/<target>/<seed>.

A few small inputs per target that reach its main paths and its refusals,
and, where the target reads nesting or lengths, one very deep and one large
input (at most 1 MiB, the run lines' -max_len). Run it from anywhere; it
rewrites every folder it knows and leaves others alone. The output is
deterministic, so the committed folders are what it writes.
"""
import base64
import os
import shutil
import struct
import sys

MIB = 1 << 20
DEEP = 100_000  # nesting levels of the deep inputs

SEEDS = {}

def target(fn):
    SEEDS[fn.__name__] = fn
    return fn


def u16le(text):
    return text.encode("utf-16-le")


def u32(v):
    return struct.pack("<I", v)


def u16(v):
    return struct.pack("<H", v)


def nested(levels, inner, head):
    """inner wrapped levels times; head(n) is the bytes that lead a level
    whose content is n bytes long."""
    heads = []
    length = len(inner)
    for _ in range(levels):
        h = head(length)
        heads.append(h)
        length += len(h)
    return b"".join(reversed(heads)) + inner


def large_text(unit, size=MIB - 64):
    """unit repeated up to size bytes."""
    return (unit * (size // len(unit) + 1))[:size]


# --------------------------------------------------------------- runtime text

@target
def base64_uuid_fuzz():
    data = bytes(range(256)) * 3
    return {
        "decode-valid": b"\x00" + base64.b64encode(b"hello, world"),
        "decode-one-pad": b"\x00" + b"aGVsbG8gd29ybGQ=",
        "decode-pad-inside": b"\x00" + b"aGVs=G8gd29y",
        "decode-unit-above-ff": b"\x00" + b"QUJD\xfe\x41QUJD",
        "decode-bad-length": b"\x00" + b"QUJDR",
        "uuid-valid": b"\x01" + b"123e4567-e89b-12d3-a456-426614174000",
        "uuid-bad-digit": b"\x01" + b"123e4567-e89b-12d3-a456-42661417400g",
        "uuid-short": b"\x01" + b"123e4567",
        "round-trip": b"\x02" + data,
        "large-decode": b"\x00" + base64.b64encode(large_text(data, 3 * (MIB // 4) - 3)),
    }


def utf8_samples(large_unit):
    """Text of the UTF-8 readers: well-formed, ill-formed and cut, and large."""
    return {
        "ascii": b"\x00Hello, World 123",
        "multibyte": "\u00e9t\u00e9 \u0130stanbul \u03a3\u03c3\u03c2 \u00df \U0001f600".encode(),
        "ill-formed": b"a\x80b\xc0\xafc\xed\xa0\x80d\xf4\x90\x80\x80e\xe2\x82",
        "overlong-and-cut": b"\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf\xf0\x9f\x98",
        "large": large_text(large_unit),
    }


@target
def utf8_decode_fuzz():
    return utf8_samples("\u00e9a\u4e2d\U0001f600 \x80".encode() + b"\xff")


@target
def utf8_repair_fuzz():
    return utf8_samples("\u4e2d\u00e9z".encode() + b"\xc3\xed\xa0\x80")


@target
def utf8_case_fuzz():
    text = "Stra\u00dfe \u0130i\u0131I \u03a3\u039f\u03a3 \u01c5 \ufb03 \u1e9e".encode()
    return {
        "upper-root": b"\x01" + text,
        "lower-turkish": b"\x06" + text,  # locale 1 (tr_TR), lower
        "upper-lithuanian-icu": b"\x0b" + "i\u0307\u00cc".encode(),
        "upper2-greek": b"\x81" + "\u03ac\u03ad\u0390".encode(),
        "ill-formed": b"\x02" + b"a\xff\xc3(b",
        "large": b"\x03" + large_text(text, 256 * 1024),
    }


@target
def cpr_convert_fuzz():
    return utf8_samples("abc\u00e9\u4e2d".encode() + b"\xfe")


@target
def cpr_text_fuzz():
    return {
        "comma-space": b"\x02" + b", " + b"a, b,,c  d,",
        "no-delimiters": b"\x00" + b"one token",
        "format-directives": b"\x01" + b"%" + b"%s %-10.3d %*ls %% %",
        "nul-in-set": b"\x03" + b";\x00:" + b"a;b:c",
        "large": b"\x01" + b" " + large_text(b"word ", MIB - 8),
    }


@target
def cpr_url_fuzz():
    return {
        "keep-slash": b"\x01" + b"/" + b"a b/c%20d",
        "bad-escapes": b"\x00" + b"%zz%4%%41%",
        "keep-percent": b"\x01" + b"%" + b"100% sure",
        "bytes": b"\x03" + b"-_." + bytes(range(256)),
        # Encoding and decoding take time in the square of the escapes: a
        # MiB of them takes half a minute, 64 KiB 9 s under the sanitizers.
        "large": b"\x00" + large_text(b"%41 b\xff", 16 * 1024),
    }


# ------------------------------------------------------------------- data

@target
def data_lookup_fuzz():
    ids = b"".join(struct.pack("<ii", i, t) for i, t in [(0, 0), (1, 1), (2, 0), (-1, 0), (0x7FFFFFFF, 3), (100, -1)])
    return {
        "locale-en": b"\x00" + u16le("en"),
        "locale-en-us": b"\x00" + u16le("en_US"),
        "locale-above-ff": b"\x00" + u16le("e\u0100"),
        "locale-empty": b"\x00",
        "messages": b"\x01" + ids,
        "big5-keys": b"\x02" + b"".join(u32(k) for k in [0, 0xA140, 0x3000, 0xFFFFFFFF, 0x4E00]),
        "large-messages": b"\x01" + large_text(ids, MIB - 8),
    }


# ------------------------------------------------------------------- Ion

ION_TEXT = [
    b"{a: 1, b: \"two\", c: [3, 4.5e0, true, null.int], d: {e: 'sym'}}",
    b"ann::b::[1, 2] (sexp + - 3) $ion_symbol_table::{symbols:[\"x\"]} $10",
    b"\"esc \\n \\x41 \\u00e9 \\U0001F600\" '''long''' '''string''' {{ aGVsbG8= }} {{ \"clob\" }}",
    b"123456789012345678901234567890 -0x1F 0b101 1.5d-3 2024-01-02T03:04:05.678Z nan +inf",
    b"[1, 2", b"{a:}", b"\"\\udc00\"",
]


@target
def ion_text_reader_fuzz():
    s = {f"doc-{i}": bytes([3, 1]) + t for i, t in enumerate(ION_TEXT)}
    s["deep-lists"] = b"\x00\x00" + b"[" * DEEP + b"]" * DEEP
    s["large-string"] = b"\x07\xff" + b'"' + large_text(b"abc\\n", MIB - 16) + b'"'
    return s


def ion_varuint(n):
    out = [n & 0x7F | 0x80]
    n >>= 7
    while n:
        out.append(n & 0x7F)
        n >>= 7
    return bytes(reversed(out))


def ion_value(tid, body):
    if len(body) < 14:
        return bytes([tid << 4 | len(body)]) + body
    return bytes([tid << 4 | 14]) + ion_varuint(len(body)) + body


@target
def ion_binary_reader_fuzz():
    ints = ion_value(2, b"\x05") + ion_value(3, b"\x07") + ion_value(2, b"\xff" * 9)
    text = ion_value(8, b"hello") + ion_value(7, b"\x04")
    lst = ion_value(11, ints + text)
    struct_ = ion_value(13, b"\x84" + ion_value(2, b"\x01") + b"\x85" + ion_value(8, b"x"))
    deep = nested(DEEP // 4, b"", lambda n: ion_value(11, b"\0" * n)[:-n or None])
    return {
        "scalars": b"\x01\x00" + ints + text,
        "list-and-struct": b"\x02\x03" + lst + struct_,
        "annotation": b"\x00\x00" + ion_value(14, b"\x81\x84" + ion_value(2, b"\x01")),
        "length-past-end": b"\x00\x00" + bytes([0x8E]) + ion_varuint(1 << 40),
        "nop-pad-and-bvm": b"\x00\x00" + b"\x00\x03\x00\x00\x00\xe0\x01\x00\xea\x21\x01",
        "deep-lists": b"\x00\x00" + deep,
        "large-string": b"\x05\x10" + ion_value(8, large_text(b"ion ", MIB - 32)),
    }


# ------------------------------------------------------------------- Redis

@target
def redis_reader_fuzz():
    return {
        "replies": b"\x00+OK\r\n:42\r\n$5\r\nhello\r\n*2\r\n$1\r\na\r\n:1\r\n-ERR no\r\n",
        "nil-and-empty": b"\x03$-1\r\n*-1\r\n*0\r\n$0\r\n\r\n",
        "resp3": b"\x01%1\r\n+k\r\n+v\r\n_\r\n,3.25\r\n#t\r\n(123456789012345678901234567890\r\n"
                 b"=9\r\ntxt:hello\r\n~2\r\n:1\r\n:2\r\n>2\r\n+a\r\n+b\r\n",
        "bad-length": b"\x02$99999999999999999999\r\n",
        "bad-type": b"\x04?what\r\n",
        "cut": b"\x05*3\r\n$3\r\nab",
        "deep-arrays": b"\x06" + b"*1\r\n" * DEEP + b":1\r\n",
        "large-bulk": b"\x00" + f"${MIB - 32}\r\n".encode() + b"x" * (MIB - 32) + b"\r\n",
    }


# ------------------------------------------------------------------- the socket appender

def sa_frame(msg_id, body=b"", magic=0x5341):
    return u16(magic) + u16(msg_id) + u32(len(body)) + body


def sa_event_line(text, logger=b"p.q", level=4):
    body = u16(0) + bytes([len(b"src.c") + 1, len(b"12") + 1]) + u16(len(logger)) + u32(0) + bytes([level])
    return sa_frame(9, body + b"src.c\x00" + b"12\x00" + logger + text)


def chunks(data, size):
    """data in chunks of at most size bytes, each led by its length."""
    out = b""
    for i in range(0, len(data), size):
        chunk = data[i:i + size]
        out += bytes([len(chunk)]) + chunk
    return out


@target
def xq4asock_frame_fuzz():
    msgs = sa_frame(3, u16(1) + b"\x01") + sa_frame(4) + sa_event_line(b"hello")
    reversed_frame = struct.pack(">HHI", 0x5341, 9, 4) + b"abcd"
    return {
        "whole-frames": b"\x00\x00\x00\x00" + chunks(msgs, 255),
        "small-reads-no-wait": b"\x01\x00\x00\x02" + chunks(msgs, 3)[:40] + b"\x00" + chunks(msgs, 3)[40:],
        "reversed-order": b"\x00\x00\x00\x00" + chunks(reversed_frame, 255),
        "bounded-cut": b"\x01\x20\x00\x00" + chunks(sa_frame(9, b"y" * 200), 255),
        "bad-magic-and-id": b"\x00\x00\x00\x00" + chunks(sa_frame(0, b"zz", 0x1234) + sa_frame(11, b"q"), 255),
        "large-message": b"\x00\x00\x00\x01" + chunks(sa_frame(9, b"z" * (MIB - 16 * 1024)), 255),
    }


SA_CONFIG = ("<configuration><appender name=\"s\" class=\"SocketAppender\">"
             "<param name=\"runMode\" value=\"producer\"/><param name=\"host\" value=\"127.0.0.1\"/>"
             "<param name=\"port\" value=\"0\"/><param name=\"maxMessageSize\" value=\"2048\"/>"
             "<constants><constant name=\"region\" pattern=\"%S{OSENV.REGION|none}\" default=\"x\"/></constants>"
             "<layout class=\"PatternLayout\"><param name=\"ConversionPattern\" value=\"%d %m%n\"/></layout>"
             "<producerLayout><param name=\"ConversionPattern\" value=\"%m\"/></producerLayout>"
             "</appender><appender name=\"m\" class=\"MemoryAppender\"/>"
             "<logger name=\"a.b\"><appender-ref ref=\"s\"/></logger></configuration>")


@target
def xq4asock_config_fuzz():
    return {
        "socket-and-memory": SA_CONFIG.encode(),
        "consumer-options": b"<configuration><appender name=\"c\" class=\"SocketAppender\">"
                            b"<param name=\"runMode\" value=\"consumer\"/><param name=\"port\" value=\"-5\"/>"
                            b"<param name=\"nonBlocking\" value=\"maybe\"/></appender></configuration>",
        "unknown-class": b"<configuration><appender name=\"f\" class=\"FileAppender\"/></configuration>",
        "malformed": b"<configuration><appender name=\"s\" class=\"SocketAppender\">",
        "deep-elements": b"<configuration>" + b"<a>" * DEEP + b"</a>" * DEEP + b"</configuration>",
        "large-params": (b"<configuration><appender name=\"s\" class=\"SocketAppender\">"
                         + large_text(b"<param name=\"threshold\" value=\"DEBUG\"/>", MIB - 128)
                         + b"</appender></configuration>"),
    }


def sa_consumer_config():
    return (sa_frame(3, u16(0x8001)) + sa_frame(3, u16(4) + u32(4096)) + sa_frame(3, u16(99) + b"xx")
            + sa_frame(4) + sa_frame(5, b"region\x00eu\x00") + sa_frame(8))


@target
def xq4asock_consumer_fuzz():
    config = sa_consumer_config() + sa_event_line(b"re-logged line")
    return {
        "key-then-config": b"\x02" + chunks(config, 200),
        "no-key": b"\x00" + chunks(config, 200),
        "pair-end-config": b"\x01" + chunks(config, 7),
        "pair-end-garbage": b"\x01" + chunks(bytes(range(256)), 64),
        "large-event": b"\x03" + chunks(sa_consumer_config() + sa_event_line(b"e" * 400_000), 255),
    }


@target
def xq4asock_producer_fuzz():
    caps = (sa_frame(3, u16(1)) + sa_frame(3, u16(2)) + sa_frame(3, u16(4) + u32(1024))
            + sa_frame(3, u16(0x8000 | 77)) + sa_frame(4))
    config = (sa_frame(5, b"region\x00%S{OSENV.REGION|none}\x00x") + sa_frame(6, b"%c %m%n")
              + sa_frame(7, b"fuzz.events\x00") + sa_frame(8))
    return {
        "capabilities-and-config": caps + config,
        "required-unknown-capability": sa_frame(3, u16(0x8000 | 99)) + sa_frame(4) + sa_frame(8),
        "bad-constant": sa_frame(3, u16(2)) + sa_frame(4) + sa_frame(5, b"no-nul") + sa_frame(8),
        "wrong-sequence": sa_frame(9, b"x") + sa_frame(1, b"k" * 42),
        "reversed-order": struct.pack(">HHI", 0x5341, 4, 0) + struct.pack(">HHI", 0x5341, 8, 0),
        "large-layout": caps + sa_frame(6, large_text(b"%m ", MIB - 256)) + sa_frame(8),
    }


@target
def xqresult_option_fuzz():
    def option(mode, name, value=None):
        return bytes([mode]) + u16le(name) + (b"\xff" + u16le(value) if value is not None else b"")
    return {
        "integer": option(0, "Integer", "42"),
        "bad-integer": option(0, "Integer", "4x2"),
        "kind-topic": option(2, "Kind", "Topic"),
        "uuid": option(4, "Uuid", "123e4567-e89b-12d3-a456-426614174000"),
        "no-value": option(0, "Boolean"),
        "rabbit-unknown": option(1, "NoSuchOption", "1"),
        "rabbit-host": option(5, "host", "127.0.0.1"),
        "large-value": option(0, "String", "v" * (MIB // 2 - 64)),
    }


# ------------------------------------------------------------------- processes, patterns

@target
def xqels_quote_fuzz():
    return {
        "words": b"prog\x00-a\x00two words\x00",
        "quotes": b"say \"hi there\" 'single' back\\slash\x00\"",
        "above-ascii": b"x\x01\x12\x34y\x00\x01\xff\xff",
        "empty-arguments": b"\x00\x00\x00",
        "large": large_text(b"arg \"q\" \\ \x00", MIB - 8),
    }


@target
def xqeprx_fuzz():
    deep = b"(" * DEEP + b"a" + b")" * DEEP
    return {
        "pattern-subst": b"\x00" + b"s/(\\w+) (\\w+)/$2 \\U$1\\E ${1}x/gi",
        "pattern-match": b"\x00" + b"/^a(?:b|c)*[\\d\\p{L}]{2,3}$/x",
        "pattern-bad": b"\x00" + b"s/a/b",
        "prepass": b"\x01" + b"\\Qa.b\\E(?<n>x)\\k<n>\\N{U+41}",
        "program": b"\x02" + b"\\u$1-\\L${2}ABC\\E\\Q$3\\E\\n\\x41",
        "run": b"\x03" + b"\x20" + b"[$1|$2|${3}]\\U$4\x00abcdefghijklmnopqrstuvwxyz",
        "run-no-room": b"\x03" + b"\x08" + b"$1$2$3\x00\xc3\xa9\xc3\xa9\xc3\xa9",
        "deep-groups": b"\x00" + b"/" + deep + b"/",
        "deep-prepass": b"\x01" + deep,
        "large-program": b"\x02" + large_text(b"$1\\Ux\\E", MIB - 8),
    }


@target
def xqimc_beautify_fuzz():
    source = (b"#include <stdio.h>\nint main(void){int a[3]={1,2,3};for(int i=0;i<3;i++){if(a[i]>1)"
              b"{printf(\"%d\\n\",a[i]);}}/* { */ // }\nreturn 0;}\n")
    return {
        "program": source,
        "strings-and-comments": b"char*s=\"{\\\"}\";char c='{';/* } */\n#define X {\n",
        "unbalanced": b"}}}{\n\t  {",
        "deep-braces": b"{" * DEEP + b"}" * DEEP,
        "large": large_text(source, MIB - 8),
    }


@target
def xqimc_options_fuzz():
    return {
        "words": b"debug optimize nowarn",
        "negations": b"nodebug -optimize +warn",
        "unknown": b"frobnicate debug=1",
        "embedded-nul": b"debug\x00optimize",
        "large": large_text(b"debug nodebug ", MIB - 8),
    }


# ------------------------------------------------------------------- JSON

def deep_json(levels=DEEP):
    return b"[" * levels + b"]" * levels


@target
def xqkafka_config_fuzz():
    return {
        "connection": b"{\"kafkaUrl\":\"127.0.0.1:9092\",\"topicName\":\"t\",\"groupID\":\"g\"}",
        "configuration": b"{\"topic\":\"orders\",\"kafkaUrl\":\"h:1\",\"properties\":{\"acks\":\"all\"}}",
        "wrong-types": b"{\"kafkaUrl\":5,\"topicName\":[\"t\"],\"groupID\":null}",
        "not-json": b"kafkaUrl=host",
        "embedded-nul": b"{\"topicName\":\"a\x00b\"}",
        "deep": deep_json(),
        "large": b"{\"kafkaUrl\":\"" + large_text(b"h", MIB - 64) + b"\"}",
    }


@target
def xqsvcevt_event_fuzz():
    return {
        "event": b"{\"headers\":{\"Content-Type\":\"application/json\",\"zov-event-subject\":\"s\","
                 b"\"zov-event-address\":\"a\"},\"payload\":{\"x\":1}}",
        "payload-type": b"{\"payloadType\":\"text/plain\",\"payload\":\"hi\"}",
        "shutdown": b"{\"headers\":{\"Content-Type\":\"application/x-zov-shutdown\",\"timestamp-seconds\":1e12,"
                    b"\"xqsvcevt-identifier\":\"someone-else\"}}",
        "not-a-dictionary": b"[1,2,3]",
        "bad-json": b"{\"headers\":",
        "deep": deep_json(),
        "large": b"[" + large_text(b"\"abcdefgh\",", MIB - 64) + b"0]",
    }


@target
def xqsvcevt_rabbit_fuzz():
    body = b"{\"id\":\"e1\",\"payload\":{\"n\":1}}"
    ctype = b"application/json"
    return {
        "typed": bytes([0x01, len(ctype)]) + ctype + body,
        "untyped": bytes([0x00, 4]) + b"xxxx" + body,
        "options-set": bytes([0x0f, len(ctype)]) + ctype + b"{\"a\":1.5e400,\"b\":\"\\ud800\"}",
        "bad-body": bytes([0x01, 0]) + b"{",
        "empty-body": bytes([0x01, 3]) + b"t/t",
        "deep": bytes([0x01, len(ctype)]) + ctype + deep_json(),
        "large": bytes([0x01, len(ctype)]) + ctype + b"{\"k\":\"" + large_text(b"v", MIB - 64) + b"\"}",
    }


@target
def xqsvcevt_consul_fuzz():
    catalog = b"[{\"ServiceAddress\":\"10.0.0.1\",\"ServicePort\":5671,\"ServiceTags\":[\"ssl\"]}]"
    kv = b"[{\"Key\":\"config/application/fuzz/value\",\"Value\":\"" + base64.b64encode(b"secret") + b"\"}]"
    return {
        "catalog": b"\x02" + catalog,
        "key-value": b"\x02" + kv,
        "not-found": b"\x00",
        "server-error": b"\x01" + b"oops",
        "wrong-types": b"\x02[{\"ServiceAddress\":1,\"ServicePort\":\"x\",\"ServiceTags\":\"ssl\",\"Value\":7}]",
        "bad-base64": b"\x02[{\"Value\":\"@@@\"}]",
        "deep": b"\x02" + deep_json(),
        "large": b"\x02[" + large_text(catalog[1:-1] + b",", MIB - 64) + b"{}]",
    }


@target
def xqvault_reply_fuzz():
    def reply(op, code_pick, piece, body):
        return bytes([op, code_pick, 0, piece]) + body
    return {
        "read": reply(0, 0, 0, b"{\"data\":{\"value\":\"s3cret\"}}"),
        "read-wrapped": reply(1, 0, 5, b"{\"wrap_info\":{\"token\":\"t\"}}"),
        "list": reply(2, 0, 0, b"{\"data\":{\"keys\":[\"a\",\"b/\"]}}"),
        "wrap": reply(3, 0, 1, b"{\"wrap_info\":{\"token\":\"tok\",\"ttl\":60}}"),
        "unwrap-data": reply(5, 0, 0, b"{\"data\":{\"k\":[1,{\"n\":null}]}}"),
        "unwrap-raw": reply(6, 0, 0, b"raw bytes"),
        "not-found": reply(0, 2, 0, b"{\"errors\":[]}"),
        "odd-code": reply(4, 250, 3, b""),
        "deep": reply(5, 0, 0, b"{\"data\":" + deep_json() + b"}"),
        "large": reply(6, 0, 0, large_text(b"r", MIB - 8)),
    }


# ------------------------------------------------------------------- the nested data store

@target
def xqnested_path_fuzz():
    return {
        "fields": b"a.b.c",
        "indices": b"list.0.items.12",
        "empty-segments": b"a..b.",
        "too-large-index": b"a.123456789012345678901234567890",
        "empty": b"",
        "large": large_text(b"field.1.", MIB - 8),
    }


@target
def xqnested_datastore_fuzz():
    # Each root value names its field with its first annotation.
    struct_ = ion_value(13, b"\x84" + ion_value(2, b"\x01"))  # {name: 1}
    return {
        "text": b"a::{a: 1, b: [1, 2, {c: \"x\"}], d: {e: true, g: 2.5e0, h: \"t\\u00e9\"}, 'q r': n::-7}",
        "text-many-roots": b"a::1 b::\"s\" c::[] d::{} e::2.5e0 f::true",
        "binary": b"\xe0\x01\x00\xea" + ion_value(14, b"\x81\x84" + struct_),  # name::{name: 1}
        "symbol-table": b"$ion_symbol_table::{symbols: [\"k\"]} $10::1 '$ion_symbol_table'::{x: 1}",
        "no-annotation": b"a::1 {b: 2}",
        "null-value": b"a::1 d::{x: null}",
        "bad": b"a::[1, 2",
        "deep": b"a::" + b"{a:" * 50_000 + b"1" + b"}" * 50_000,
        "large": b"a::[" + b"\"abcdefg\", " * ((MIB - 64) // 11) + b"1]",
    }


@target
def xqnested_schema_fuzz():
    chain = b" ".join(b"a%d::a%d" % (i, i - 1) for i in range(1, 60_000))
    members = b"SCHEMA e::" + b"{t: STRUCT, m: {a: " * 30_000 + b"INT32" + b"}}" * 30_000
    return {
        "scalars-derived": b"SCHEMA a::INT32 b::a c::FLOAT64 d::b",
        "struct-members": b"SCHEMA e::{t: STRUCT, m: {a: STRING, b: {t: LIST, m: (INT32 BOOL)}}}",
        "duplicate": b"SCHEMA a::INT32 a::BOOL",
        "not-a-schema": b"STRUCT a::INT32",
        "declared-later": b"SCHEMA x::y y::INT32",
        "deep-derivation": b"SCHEMA a0::INT32 " + chain,
        "deep-members": members,
        "large": b"SCHEMA " + b" ".join(b"n%d::STRING" % i for i in range(70_000))[:MIB - 64],
    }


# ------------------------------------------------------------------- the file system

@target
def xqufs_listing_fuzz():
    return {
        "tree": b"root\nsub\nroot/sub/a\nroot/sub/b/c\nroot/sub/b/\nroot/other\n",
        "no-root": b"\n\na/b\na/c/d\ne\n",
        "slashes": b"/r/\n/x/\n/r//x//y\n/r/x/\n",
        "nul-and-long": b"r\n\x00\nr/" + b"n" * 600 + b"\n",
        "many-names": b"r\n\n" + b"".join(b"r/d%d/f\n" % i for i in range(80)),
        "deep-path": b"r\n\nr/" + b"d/" * 254 + b"f\nr/" + b"d/" * 100 + b"g\n",
    }


@target
def xqufs_stores_fuzz():
    return {
        "s3": b"\x00" + b"a\t10\tetag\t100\nb/c\t0\t\t0\nb/d/e\t4095\tx\t-1\n",
        "s3-bad-numbers": b"\x00" + b"k\tnan\t\t1e99\n\tt\n",
        "adls": b"\x01" + b"f\trw-r--r--\t12\tTue, 01 Jan 2030 00:00:00 GMT\nd\t-\t0\tshort\n\ng\t-\t99999999999999999999\t\n",
        "adls-pages": b"\x01" + b"a\t-\t1\t\n\n\n\nb\t-\t2\tx\n",
        "large": b"\x00" + large_text(b"k\t1\te\t1\n", 8000),
    }


@target
def xqufs_adls_reply_fuzz():
    reply = b"{\"token_type\":\"Bearer\",\"expires_in\":3599,\"access_token\":\"eyJ0\",\"x\":[1,{},[],null,true]}"
    wide = b"".join(u32(ord(c)) for c in "{\"a\":\"\u00e9\U0001f600\",\"b\":[1.5]}") + u32(0x110000)
    return {
        "token-reply": b"\x00" + reply,
        "wide-characters": b"\x01" + wide,
        "empty-containers": b"\x00[[],{},[{}]]",
        "bad": b"\x00{\"a\":",
        "deep": b"\x00" + deep_json(),
        "large": b"\x00[" + large_text(b"\"abcdefgh\",", MIB - 64) + b"1]",
    }


@target
def xqufs_adls_cache_fuzz():
    cache = b"{\"refresh_token\":\"r\",\"device_code\":\"d\",\"message\":\"m\",\"oauth\":\"o\"}"
    secret = b"{\"secrets\":{\"token\":\"" + base64.b64encode(b"cached token bytes") + b"\"}}"
    return {
        "cache": b"\x00" + cache,
        "cache-partial": b"\x00{\"message\":\"\\u00e9\",\"oauth\":5}",
        "secret": b"\x01" + secret,
        "secret-bad-base64": b"\x01{\"secrets\":{\"token\":\"a=b\"}}",
        "secret-missing": b"\x01{\"secrets\":{}}",
        "deep": b"\x01" + deep_json(),
        "large-secret": b"\x01{\"secrets\":{\"token\":\"" + base64.b64encode(b"t" * (MIB // 2)) + b"\"}}",
    }


# ------------------------------------------------------------------- Java output capture

@target
def jsetout_lines_fuzz():
    sep = b"\x1e\x1f"
    return {
        "lines": b"\x00" + b"plain\n%1zerror line\r\n%-2zwarning\tline\n%2hnote\n%3zother\n",
        "no-ending": b"\x00" + b"%1z\n\n\r\ntail",
        "separator": b"\x01" + b"\tfirst%1z" + sep + b"\t%-1zsecond\nline" + sep + sep + b"last" + sep,
        "cut-separator": b"\x01" + b"a\x1eb\x1f" + sep[:1],
        "large-lines": b"\x00" + large_text(b"%2zx\ty\r\n", MIB - 8),
    }


# ------------------------------------------------------------------- GPU reservation

@target
def xqzovgpu_comm_fuzz():
    granted = u32(8194) + u32(1) + b"GPU-fuzz-1".ljust(32, b"\x00") + u32(7) + b"\x00" * 4 + struct.pack("<QQ", 8, 9) \
        + u32(10) + b"\x00" * 4
    return {
        "ping-ok": b"\x00" + u32(8192),
        "reserve-granted": b"\x01" + granted,
        "reserve-device-refused": b"\x02" + u32(8198) + b"\x00" * 68,
        "register-first": b"\x03" + u32(8200) + b"\x00" * 4,
        "release-released": b"\x04" + u32(8195),
        "short-reply": b"\x01" + b"\x02\x20",
        "large-answer": b"\x01" + granted + large_text(b"\xee", MIB // 4),
    }


# ------------------------------------------------------------------- the analytics-server client

@target
def zel_options_fuzz():
    return {
        "locale": b"\x00" + b"locale=en_US a=1",
        "short-key": b"\x01" + b"ab=2 a=3  a = 4",
        "equals-key": b"\x02" + b"==x =",
        "empty-key": b"\x03" + b"=v",
        "large": b"\x00" + large_text(b"x=y ", MIB - 16) + b"locale=fr",
    }


@target
def boot_readers_fuzz():
    return {
        "root": b"\x00" + b"-set zovroot /opt/zov -other x",
        "root-long": b"\x00" + b"-set zovroot /" + b"a" * 300,
        "root-quoted": b"\x00" + b"-set zovroot \"/a b\" -set zovroot",
        "nopath-flags": b"\x01" + b"-nopath\x00-nopathx\x00xqnopath\x00",
        "option-environment": b"\x02" + b"prog\x00-xqopt\x00value\x00-xqpath\x00/a:/b\x00-xqopt",
        "path-join": b"\x03" + b"/a\x00\x00/b\x00:\x00/c",
        "large-paths": b"\x03" + large_text(b"/dir\x00", MIB - 8),
    }


@target
def zelz_base64_fuzz():
    return {
        "valid": base64.b64encode(b"some bytes\x00\xff"),
        "unpadded": b"YWJjZA",
        "invalid": b"ab$d",
        "whitespace": b"YW Jj\nZA==",
        "large": base64.b64encode(large_text(bytes(range(256)), 3 * (MIB // 4) - 3)),
    }


@target
def zel_renumber_fuzz():
    def logs(code, *texts):
        return struct.pack("<i", code) + b"\x00".join(texts)
    return {
        "renumbered": logs(2 * 5 + 1, b"ERROR: bad [1] near [2]", b"note [3]"),
        "other-code": logs(4, b"keep [1] as is"),
        "odd-brackets": logs(7, b"[", b"]]", b"[-1] [2147483648] [ 3] [x]"),
        "large": logs(9, large_text(b"word [12] ", MIB - 16)),
    }


@target
def zel_format_text_fuzz():
    return {
        "name-width": struct.pack("<i", 10) + b"DOLLAR12.2",
        "digits-only": struct.pack("<i", 0) + b"12.3",
        "negative-width": struct.pack("<i", -1) + b"$CHAR.",
        "wide": struct.pack("<i", 1 << 30) + bytes([0x80, 0x91, 0xff]) + b"8.",
        "large": struct.pack("<i", 5) + large_text(b"A1.", 4096),
    }


def ctb_blob(columns, rows, row_size, attrs=(), name=b"t"):
    """A table blob as the stand-in server writes one."""
    def pad(n):
        return (n + 7) & ~7
    header_size, column_size, attr_size = 104, 80, 32
    n_attrs = len(attrs) + sum(len(c.get("attrs", ())) for c in columns)
    rows_bytes = b"".join(r.ljust(row_size, b"\x00")[:row_size] for r in rows)
    columns_offset = header_size + pad(len(rows_bytes))
    attrs_offset = columns_offset + len(columns) * column_size
    heap_start = attrs_offset + n_attrs * attr_size
    heap = bytearray()

    def add(data):
        at = heap_start + len(heap)
        heap.extend(data)
        heap.extend(b"\x00" * (pad(len(heap)) - len(heap)))
        return at

    def text(t):
        return add(t + b"\x00") if t is not None else 0

    def attr(a):
        key, kind, data = a
        return struct.pack("<QQQII", text(key), add(data), len(data), kind, 0)

    name_at = text(name)
    attr_records = b"".join(attr(a) for a in attrs)
    next_attr = attrs_offset + len(attrs) * attr_size
    column_records = b""
    for c in columns:
        cattrs = c.get("attrs", ())
        column_records += struct.pack("<QQQiiqqqqQq", text(c.get("name")), 0, 0, c["type"], 0, c["width"],
                                      c.get("items", 1), c.get("max", 0), c["offset"], next_attr, len(cattrs))
        next_attr += len(cattrs) * attr_size
        attr_records += b"".join(attr(a) for a in cattrs)
    length = attrs_offset + len(attr_records) + len(heap)
    head = struct.pack("<Q4sIQQQQqqqQQQq", length, b"XCTB", 1, 0, name_at, 0, 0, len(columns), len(rows),
                       row_size, header_size, columns_offset, attrs_offset, len(attrs))
    return head + rows_bytes.ljust(pad(len(rows_bytes)), b"\x00") + column_records + attr_records + bytes(heap)


@target
def zel_table_fuzz():
    int_col = {"name": b"n", "type": 0, "width": 4, "offset": 0, "attrs": [(b"fmt", 4, b"F8.\x00")]}
    dbl_col = {"name": b"x", "type": 2, "width": 8, "offset": 8}
    chr_col = {"name": b"c", "type": 3, "width": 4, "offset": 16}
    rows = [struct.pack("<i4xd", i, i / 2) + b"ab\x00\x00" for i in range(3)]
    table = ctb_blob([int_col, dbl_col, chr_col], rows, 24, attrs=[(b"k", 1, struct.pack("<ii", 1, 2))])
    many_rows = [struct.pack("<i4xd", i, 0.5) + b"wxyz" for i in range(40_000)]
    return {
        "table": table,
        "no-columns": ctb_blob([], [], 0),
        "bad-offset": ctb_blob([dict(int_col, offset=1 << 40)], rows, 24),
        "cut": table[:len(table) // 2],
        "large": ctb_blob([int_col, dbl_col, chr_col], many_rows, 24),
    }


def pb_varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def pb_field(number, wire, value):
    key = pb_varint(number << 3 | wire)
    if wire == 0:
        return key + pb_varint(value)
    return key + pb_varint(len(value)) + value


def zel_value(kind, key=None, text=None, items=()):
    out = pb_field(1, 0, kind)
    if key is not None:
        out += pb_field(2, 2, key)
    if text is not None:
        out += pb_field(5, 2, text)
    for item in items:
        out += pb_field(10, 2, item)
    return out


def envelope(payload, length=None):
    return struct.pack(">IIII", 1, 7, 0, len(payload) if length is None else length) + payload


@target
def zelwire_fuzz():
    request = pb_field(1, 2, b"table.fetch") + pb_field(2, 2, zel_value(4, b"name", b"t")) \
        + pb_field(2, 2, zel_value(11, b"list", items=[zel_value(1), zel_value(4, text=b"s")])) + pb_field(10, 0, 5)
    response = pb_field(1, 2, pb_field(1, 0, 0)) + pb_field(2, 2, zel_value(4, b"k", b"v")) \
        + pb_field(3, 2, pb_field(1, 0, 3) + pb_field(2, 2, b"NOTE: done"))
    deep = nested(DEEP, zel_value(1), lambda n: pb_field(1, 0, 11) + pb_varint(10 << 3 | 2) + pb_varint(n))
    return {
        "request": envelope(request),
        "response": envelope(response),
        "short-payload": envelope(request, len(request) + 100),
        "too-long": envelope(b"", 65 << 20),
        "bad-wire": envelope(b"\x0a\xff\xff\xff\xff\x0f"),
        "deep-value-lists": envelope(pb_field(2, 2, deep)),
        "large": envelope(pb_field(2, 2, zel_value(4, b"big", large_text(b"z", MIB - 64)))),
    }


@target
def xqindbcli_reply_tree_fuzz():
    def event(op, text=b"", flags=0):
        return bytes([op]) + (bytes([len(text), flags]) + text if op in (6, 7) else b"")
    livy = (b"{\"id\":3,\"state\":\"available\",\"output\":{\"status\":\"error\",\"ename\":\"NameError\","
            b"\"evalue\":\"x\",\"data\":{\"text/plain\":\"\"}},\"state_message\":\"\",\"appInfo\":{}}")
    events = (event(2) + event(7, b"a", 1) + event(7, b"") + event(7, b"b", 1) + event(6, b"12", 2) +
              event(7, b"c", 1) + event(0) + event(6, b"1.5x") + event(5) + b"\x01" + event(1) +
              event(7, b"d", 1) + event(7, b"", 0) + event(3) + event(3) + event(1))
    return {
        "livy-statement": b"\x00" + livy,
        "error-reply": b"\x00{\"Message\":\"no such session\",\"MessageId\":1}",
        "scalars": b"\x00[1,-2,1.5,true,false,null,\"\\u00e9\",9223372036854775807]",
        "bad": b"\x00{\"a\":",
        "deep": b"\x00" + deep_json(),
        "large": b"\x00[" + large_text(b"\"abcdefgh\",", MIB - 64) + b"1]",
        "events": b"\x01" + events,
        "events-deep": b"\x01" + event(0) * 50000 + event(1) * 50000,
    }


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    only = set(sys.argv[1:])
    for name, make in SEEDS.items():
        if only and name not in only:
            continue
        folder = os.path.join(root, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for seed, data in make().items():
            assert len(data) <= MIB, (name, seed, len(data))
            with open(os.path.join(folder, seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
