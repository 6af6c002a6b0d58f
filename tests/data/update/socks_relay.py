#!/usr/bin/env python3
"""A SOCKS 5 proxy on loopback for the update client's tests: every connection it is
asked for goes to one local port, and the destination asked for (host:port, a name
when the client left the name to the proxy) is appended to the log. Prints "PORT <n>"
once it listens."""
import argparse
import socket
import struct
import threading


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def serve(client, target_port, log_path):
    try:
        _, methods = exactly(client, 2)
        exactly(client, methods)
        client.sendall(b"\x05\x00")  # no authentication
        _, command, _, kind = exactly(client, 4)
        if kind == 1:
            host = socket.inet_ntoa(exactly(client, 4))
        elif kind == 3:
            host = exactly(client, exactly(client, 1)[0]).decode()
        else:
            host = socket.inet_ntop(socket.AF_INET6, exactly(client, 16))
        port = struct.unpack("!H", exactly(client, 2))[0]
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(f"{host}:{port}\n")
        if command != 1:
            client.sendall(b"\x05\x07\x00\x01" + bytes(6))
            client.close()
            return
        upstream = socket.create_connection(("127.0.0.1", target_port))
        client.sendall(b"\x05\x00\x00\x01" + bytes(6))
    except OSError:
        client.close()
        return
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(f"PORT {server.getsockname()[1]}", flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client, args.to, args.log), daemon=True).start()


if __name__ == "__main__":
    main()
