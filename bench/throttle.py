#!/usr/bin/python3
"""A link with latency and limited bandwidth in front of a local server, for bench/run: a TCP
proxy on a free loopback port that forwards every connection to the target, holds each piece
for half the round trip in each direction, and paces the answers to the given bandwidth (one
pace for all connections, as one access link has).

    bench/throttle.py TARGET_PORT MBIT RTT_MS    # prints the port it listens on, then serves
"""
import asyncio
import sys
import time

PIECE = 16 * 1024


class Link:
    """The downstream pace shared by all connections: the time at which the link is free."""

    def __init__(self, mbit):
        self.bytes_per_second = mbit * 1e6 / 8
        self.free_at = 0.0

    def send_time(self, size):
        """When a piece of size bytes leaves the link, reserving the link for it."""
        now = time.monotonic()
        start = max(now, self.free_at)
        self.free_at = start + size / self.bytes_per_second
        return self.free_at


async def pump(reader, writer, delay, link=None):
    """Copies reader to writer, each piece delayed by delay seconds (and paced by link)."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except OSError:
            pass

    delivering = loop.create_task(deliver())
    try:
        while True:
            data = await reader.read(PIECE)
            if not data:
                break
            leaves = link.send_time(len(data)) if link else time.monotonic()
            await queue.put((leaves + delay, data))
            # Hold the sender back while much is queued, as a full link would.
            while link and link.free_at - time.monotonic() > 0.25:
                await asyncio.sleep(0.01)
    except (ConnectionError, OSError):
        pass
    await queue.put((0, None))
    try:
        await delivering
    except (ConnectionError, OSError):
        pass


async def main():
    target_port, mbit, rtt_ms = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    half = rtt_ms / 2000
    link = Link(mbit)

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, half),
                             pump(server_reader, client_writer, half, link), return_exceptions=True)
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
