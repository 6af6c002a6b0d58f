#!/usr/bin/env python3
"""Writes the URL benchmark corpus to standard output, one URL per line.

The mix follows what the shell meets: portal pages with queries and
fragments, the sign-in provider, video embed hosts, mailto and tel links,
IDN hosts, IPv4 and IPv6 literals, dot segments, blanks and percent signs.
Deterministic: the same seed gives the same corpus.
"""
import argparse
import random

PORTAL_HOSTS = ["portal.larkspire.ru", "Portal.Larkspire.RU", "127.0.0.1:47811", "localhost:1420"]
SECTIONS = ["messages", "orders", "clients", "documents", "settings", "reports", "tasks",
            "calendar", "notifications", "profile", "invoices", "catalog"]
WORDS = ["summary", "archive", "draft", "inbox", "2024", "q3", "new", "edit", "view",
         "history", "export", "all", "unread", "team", "personal", "billing"]
CYRILLIC = ["заявки", "документы", "счёт", "отчёт", "клиенты", "поиск", "новости"]
IDN_HOSTS = ["пример.рф", "портал.рф", "münchen.de", "bücher.example", "президент.рф",
             "xn--e1afmkfd.xn--p1ai", "κόσμος.example", "日本語.jp", "straße.de", "ÉCOLE.fr"]


def token(rng, n=8):
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
    return "".join(rng.choice(alphabet) for _ in range(n))


def query(rng):
    pairs = []
    for _ in range(rng.randint(1, 4)):
        key = rng.choice(["tab", "page", "sort", "q", "filter", "id", "from", "utm_source", "lang"])
        value = rng.choice([str(rng.randint(1, 500)), rng.choice(WORDS), token(rng, 6),
                            "a b", "x%20y", "ru", "2024-05-01", rng.choice(CYRILLIC)])
        pairs.append(f"{key}={value}")
    return "?" + "&".join(pairs)


def portal_url(rng):
    path = "/" + "/".join([rng.choice(SECTIONS)] +
                          [rng.choice([str(rng.randint(1, 99999)), rng.choice(WORDS)])
                           for _ in range(rng.randint(0, 3))])
    url = f"https://{rng.choice(PORTAL_HOSTS[:2])}{path}"
    if rng.random() < 0.6:
        url += query(rng)
    if rng.random() < 0.3:
        url += "#" + rng.choice(["top", f"msg-{rng.randint(1, 9999)}", "comments", "section 2"])
    return url


def loopback_url(rng):
    return f"http://{rng.choice(PORTAL_HOSTS[2:])}/{rng.choice(SECTIONS)}/{rng.randint(1, 999)}"


def embed_url(rng):
    vid = token(rng, 11)
    return rng.choice([
        f"https://www.youtube.com/embed/{vid}?autoplay=1&rel=0",
        f"https://www.youtube.com/watch?v={vid}&t={rng.randint(1, 600)}s",
        f"https://youtu.be/{vid}",
        f"https://www.youtube-nocookie.com/embed/{vid}",
        f"https://rutube.ru/play/embed/{token(rng, 32)}",
        f"https://rutube.ru/video/{token(rng, 32)}/?r=wd",
        f"https://vk.com/video_ext.php?oid=-{rng.randint(1, 10**9)}&id={rng.randint(1, 10**9)}&hash={token(rng, 16)}",
        f"https://vkvideo.ru/video-{rng.randint(1, 10**9)}_{rng.randint(1, 10**9)}",
    ])


def sign_in_url(rng):
    return ("https://oauth.yandex.ru/authorize?response_type=code&client_id=" + token(rng, 32) +
            "&redirect_uri=https%3A%2F%2Fportal.larkspire.ru%2Fauth%2Fcallback&state=" + token(rng, 16))


def mail_or_phone(rng):
    return rng.choice([
        f"mailto:{token(rng, 6).lower()}@larkspire.ru",
        f"mailto:support@larkspire.ru?subject=Order {rng.randint(1, 9999)}&body=Hello",
        f"tel:+7{rng.randint(9000000000, 9999999999)}",
        f"tel:+7 (495) {rng.randint(100, 999)}-{rng.randint(10, 99)}-{rng.randint(10, 99)}",
    ])


def idn_url(rng):
    return f"https://{rng.choice(IDN_HOSTS)}/{rng.choice(CYRILLIC)}/{rng.randint(1, 999)}"


def ip_url(rng):
    return rng.choice([
        f"http://[2001:db8::{rng.randint(1, 0xffff):x}]:{rng.randint(1024, 65535)}/api/v1/status",
        "http://[::1]/",
        f"http://[fe80:0:0:0:{rng.randint(0, 0xffff):x}:0:0:1]/index.html",
        f"http://192.168.{rng.randint(0, 255)}.{rng.randint(1, 254)}:8080/health",
        f"http://0x7f.1/{rng.choice(WORDS)}",
    ])


def dot_segment_url(rng):
    return rng.choice([
        f"https://portal.larkspire.ru/{rng.choice(SECTIONS)}/../{rng.choice(SECTIONS)}/./{rng.randint(1, 99)}",
        f"https://portal.larkspire.ru/a/b/c/%2e%2e/d/./e/../../f?x=1",
        f"https://portal.larkspire.ru/./{rng.choice(WORDS)}/..",
    ])


def odd_url(rng):
    return rng.choice([
        f"  https://portal.larkspire.ru/{rng.choice(SECTIONS)}/with space/{rng.randint(1, 9)}  ",
        f"HTTPS://PORTAL.LARKSPIRE.RU:443/{rng.choice(SECTIONS).upper()}",
        f"https://user:pa ss@portal.larkspire.ru/{rng.choice(WORDS)}",
        f"https:\\\\portal.larkspire.ru\\{rng.choice(SECTIONS)}\\{rng.randint(1, 99)}",
        f"https://portal.larkspire.ru/{rng.choice(CYRILLIC)}?q={rng.choice(CYRILLIC)}#{rng.choice(CYRILLIC)}",
        f"file:///home/user/{rng.choice(WORDS)}.pdf",
        f"larkspire://localhost/index.html",
        f"data:text/plain,{token(rng, 12)}",
        f"https://portal.larkspire.ru/100%/{rng.choice(WORDS)}",
    ])


KINDS = [(portal_url, 40), (loopback_url, 4), (embed_url, 14), (sign_in_url, 4),
         (mail_or_phone, 8), (idn_url, 6), (ip_url, 6), (dot_segment_url, 8), (odd_url, 10)]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=20240501)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    makers = [maker for maker, weight in KINDS for _ in range(weight)]
    for _ in range(args.count):
        print(rng.choice(makers)(rng))


if __name__ == "__main__":
    main()
