"""Stand-in of the plov package as the analytics-server module hands values
to it: only `blob`, which keeps the bytes it is called with."""


class blob:
    """The bytes of a blob value."""

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = bytes(data)

    def __bytes__(self):
        return self.data

    def __eq__(self, other):
        return isinstance(other, blob) and other.data == self.data

    def __hash__(self):
        return hash(self.data)

    def __repr__(self):
        return f"plov.blob({self.data!r})"
