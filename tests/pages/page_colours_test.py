#!/usr/bin/env python3
"""The colours of the shell's own pages, read from their style sheets as the
build embeds them: every text stands out from its background by at least 4.5:1
and every focus ring by at least 3:1 (WCAG 2.x contrast ratios), in the normal
look, under `prefers-contrast: more` and in both high-contrast user style sheets.

A rule's text is checked against the background the rule itself declares, else
the one declared for the same element in its plain state (`.retry` for
`.retry:hover`), else the page's (`body`). A colour this reader does not know
fails the test instead of being skipped.

Usage: page_colours_test.py FRONTEND_DIR [unittest arguments]"""
import math
import pathlib
import re
import sys
import unittest

FRONTEND = pathlib.Path(__file__).resolve().parents[2] / "frontend"

TEXT_MINIMUM = 4.5
FOCUS_RING_MINIMUM = 3.0
NAMED_COLOURS = {"black": (0, 0, 0), "white": (255, 255, 255)}
NO_COLOUR = {"none", "transparent", "inherit", "initial", "unset", "0"}


# --- Contrast ----------------------------------------------------------------

def relative_luminance(rgb):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    red, green, blue = (channel(v) for v in rgb)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast_ratio(first, second):
    lighter, darker = sorted((relative_luminance(first), relative_luminance(second)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


# --- Reading style sheets ----------------------------------------------------

class Rule:
    def __init__(self, media, selectors, declarations):
        self.media = media                # "(prefers-contrast: more)" or None
        self.selectors = selectors        # [".retry", ".retry:hover"]
        self.declarations = declarations  # {"color": ("#fff", important)}


def parse_declarations(text):
    declarations = {}
    for part in text.split(";"):
        if ":" not in part:
            continue
        name, value = part.split(":", 1)
        value = value.strip()
        important = value.endswith("!important")
        if important:
            value = value[: -len("!important")].strip()
        name = name.strip().lower()
        # A later declaration wins unless an earlier one was !important and it is not.
        if name in declarations and declarations[name][1] and not important:
            continue
        declarations[name] = (value, important)
    return declarations


def parse_rules(text, media=None):
    """The style rules of a sheet, @media blocks one level deep; @keyframes skipped."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    rules = []
    at = 0
    while True:
        open_brace = text.find("{", at)
        if open_brace < 0:
            break
        prelude = text[at:open_brace].strip()
        depth, end = 1, open_brace + 1
        while depth:
            if end >= len(text):
                raise ValueError("unbalanced braces after " + prelude)
            depth += {"{": 1, "}": -1}.get(text[end], 0)
            end += 1
        body = text[open_brace + 1 : end - 1]
        if prelude.startswith("@media"):
            if media is not None:
                raise ValueError("nested @media is not read: " + prelude)
            rules += parse_rules(body, " ".join(prelude[len("@media"):].split()))
        elif not prelude.startswith("@"):
            selectors = [" ".join(s.split()) for s in prelude.split(",")]
            rules.append(Rule(media, selectors, parse_declarations(body)))
        at = end
    return rules


def inline_style(html_path):
    found = re.findall(r"<style>(.*?)</style>", html_path.read_text(encoding="utf-8"), flags=re.S)
    if not found:
        raise ValueError(f"{html_path.name} has no style element")
    return "\n".join(found)


# --- Resolving colours -------------------------------------------------------

def resolve_variables(value, variables, seen=()):
    def substitute(match):
        name, fallback = match.group(1), match.group(2)
        if name in seen:
            raise ValueError("a variable refers to itself: " + name)
        if name in variables:
            return resolve_variables(variables[name], variables, seen + (name,))
        if fallback is not None:
            return resolve_variables(fallback.strip(), variables, seen)
        raise ValueError("undefined variable " + name)
    previous = None
    while previous != value:
        previous, value = value, re.sub(r"var\(\s*(--[\w-]+)\s*(?:,\s*([^()]*))?\)", substitute, value)
    return value


def parse_colour(token):
    token = token.strip().lower()
    if token in NAMED_COLOURS:
        return NAMED_COLOURS[token]
    hex_match = re.fullmatch(r"#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})", token)
    if hex_match:
        digits = hex_match.group(1)
        if len(digits) == 3:
            digits = "".join(c * 2 for c in digits)
        if len(digits) == 8:
            if digits[6:] != "ff":
                raise ValueError("a translucent colour cannot be checked alone: " + token)
            digits = digits[:6]
        return tuple(int(digits[i : i + 2], 16) for i in (0, 2, 4))
    rgb_match = re.fullmatch(r"rgb\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)\s*\)", token)
    if rgb_match:
        return tuple(int(v) for v in rgb_match.groups())
    return None


COLOUR_TOKEN = re.compile(r"#[0-9a-fA-F]+|rgba?\([^)]*\)|hsla?\([^)]*\)|[a-zA-Z]+")
# Words of the background and outline shorthands that are not colours.
SHORTHAND_WORDS = {"solid", "dashed", "dotted", "double", "auto", "none", "transparent", "no", "repeat",
                   "repeat-x", "repeat-y", "no-repeat", "center", "top", "bottom", "left", "right", "fixed",
                   "scroll", "url", "thin", "medium", "thick", "px", "em", "rem", "inherit", "initial", "unset"}


def colour_of(value, variables, where):
    """The one colour in a declaration's value (a shorthand too), or None when it has none."""
    value = resolve_variables(value, variables)
    if value.strip().lower() in NO_COLOUR:
        return None
    for token in COLOUR_TOKEN.findall(re.sub(r"url\([^)]*\)", "", value)):
        if token.lower() in SHORTHAND_WORDS:
            continue
        colour = parse_colour(token)
        if colour is None:
            raise ValueError(f"{where}: cannot read the colour {token!r} in {value!r}")
        return colour
    return None


# --- One page under one condition -------------------------------------------

def plainer_states(selector):
    """The element a selector styles in ever plainer states, for the colours the
    selector leaves to them: '.retry[aria-disabled="true"]:hover' ->
    ['.retry[aria-disabled="true"]', '.retry']."""
    last = selector.split(" ")[-1]
    without_pseudo = re.sub(r"::?[\w-]+(\([^)]*\))?", "", last) or "*"
    without_attributes = re.sub(r"\[[^\]]*\]", "", without_pseudo) or "*"
    return [s for s in dict.fromkeys([without_pseudo, without_attributes]) if s != selector]


class PageColours:
    """The colour pairs of a document styled by `sheets`, with the @media blocks
    whose condition is `media` applied (None: only the rules outside them)."""

    def __init__(self, name, sheets, media=None):
        self.name = name if media is None else f"{name} @media {media}"
        self.rules = [r for sheet in sheets for r in parse_rules(sheet) if r.media in (None, media)]
        self.variables = {}
        important = set()
        for rule in self.rules:
            if ":root" not in rule.selectors:
                continue
            for prop, (value, is_important) in rule.declarations.items():
                if prop.startswith("--") and (is_important or prop not in important):
                    self.variables[prop] = value
                    if is_important:
                        important.add(prop)

    def declared(self, rule, *props):
        for prop in props:
            if prop in rule.declarations:
                return colour_of(rule.declarations[prop][0], self.variables, f"{self.name}: {rule.selectors}")
        return None

    def last_declared(self, selectors, *props):
        colour = None
        for rule in self.rules:
            if any(s in selectors for s in rule.selectors):
                colour = self.declared(rule, *props) or colour
        return colour

    def page_colours(self):
        background = self.last_declared({"body", "html"}, "background-color", "background")
        ink = self.last_declared({"body", "html"}, "color")
        if background is None or ink is None:
            raise ValueError(f"{self.name}: no page background and text colour on body")
        return ink, background

    def plain_colour(self, selector, *props):
        """What the selector's other rules declare, else its plainer states."""
        for plainer in [selector] + plainer_states(selector):
            colour = self.last_declared({plainer}, *props)
            if colour is not None:
                return colour
        return None

    def last_value(self, selector, prop, default):
        value = default
        for rule in self.rules:
            if selector in rule.selectors and prop in rule.declarations:
                value = rule.declarations[prop][0]
        return value

    def pairs(self):
        """[(what, foreground, background, minimum)] for every colour a rule declares."""
        ink, page = self.page_colours()
        found = [(f"{self.name}: page text", ink, page, TEXT_MINIMUM)]
        for rule in self.rules:
            if ":root" in rule.selectors:
                continue
            text = self.declared(rule, "color")
            background = self.declared(rule, "background-color", "background")
            ring = self.declared(rule, "outline-color", "outline")
            for selector in rule.selectors:
                what = f"{self.name}: {selector}"
                if text or background:
                    fore = text or self.plain_colour(selector, "color") or ink
                    back = background or self.plain_colour(selector, "background-color", "background") or page
                    found.append((what + " text", fore, back, TEXT_MINIMUM))
                if ring:
                    found.append((what + " focus ring on the page", ring, page, FOCUS_RING_MINIMUM))
                    if not re.match(r"\s*[1-9]", self.last_value(selector, "outline-offset", "0")):
                        # A ring that touches the element is seen against it too.
                        own = self.plain_colour(selector, "background-color", "background") or page
                        found.append((what + " focus ring on the element", ring, own, FOCUS_RING_MINIMUM))
        return found

    @staticmethod
    def media_conditions(sheets):
        """The @media conditions under which a sheet changes a colour."""
        def colours(rule):
            return any(p.startswith(("color", "background", "outline", "--")) for p in rule.declarations)
        return sorted({r.media for sheet in sheets for r in parse_rules(sheet) if r.media and colours(r)})


def documents(frontend):
    index = (frontend / "index.css").read_text(encoding="utf-8")
    high_contrast = (frontend / "high_contrast.css").read_text(encoding="utf-8")
    return {
        "connection page": [index],
        "failure page": [index, inline_style(frontend / "failure_page.html")],
        "crash page": [inline_style(frontend / "crash_page.html")],
        "high-contrast sheet": [high_contrast],
        "inverse high-contrast sheet": [high_contrast, (frontend / "high_contrast_inverse.css").read_text(encoding="utf-8")],
    }


def all_looks(frontend):
    """Each document in its normal look and under each of its @media conditions."""
    looks = []
    for name, sheets in documents(frontend).items():
        looks.append(PageColours(name, sheets))
        for media in PageColours.media_conditions(sheets):
            looks.append(PageColours(name, sheets, media))
    return looks


class ContrastRatio(unittest.TestCase):
    def test_known_ratios(self):
        for first, second, expected in [
            ((0, 0, 0), (255, 255, 255), 21.0),
            ((255, 255, 255), (255, 255, 255), 1.0),
            ((0x77, 0x77, 0x77), (255, 255, 255), 4.48),  # the grey that just fails
            ((0x76, 0x76, 0x76), (255, 255, 255), 4.54),  # the grey that just passes
            ((0x64, 0x74, 0x8b), (0xf5, 0xf7, 0xfa), 4.43),  # the old detail text
        ]:
            with self.subTest(first=first, second=second):
                self.assertAlmostEqual(contrast_ratio(first, second), expected, places=2)
                self.assertAlmostEqual(contrast_ratio(second, first), expected, places=2)


class StyleSheetReader(unittest.TestCase):
    SHEET = """
      :root { --ink: #111; --pale: #eeeeee; --ring: var(--ink); }
      body { background: var(--pale); color: var(--ink); }
      .button { background: #ffffff; color: #777777; }
      .button:hover { background: #000000; }
      .button:focus-visible { outline: 2px solid var(--ring); outline-offset: 2px; }
      @media (prefers-contrast: more) { :root { --pale: #fff; } .button { color: #000 !important; } }
      @keyframes pulse { 0% { opacity: 1; } }
    """

    def test_rules_states_and_conditions_are_read(self):
        normal = {what: (fore, back) for what, fore, back, _ in PageColours("sheet", [self.SHEET]).pairs()}
        self.assertEqual(normal["sheet: .button text"], ((0x77,) * 3, (255,) * 3))
        # A state that only changes the background keeps the plain state's text colour.
        self.assertEqual(normal["sheet: .button:hover text"], ((0x77,) * 3, (0, 0, 0)))
        self.assertEqual(normal["sheet: .button:focus-visible focus ring on the page"], ((0x11,) * 3, (0xee,) * 3))
        self.assertNotIn("sheet: .button:focus-visible focus ring on the element", normal)
        more = PageColours("sheet", [self.SHEET], "(prefers-contrast: more)")
        self.assertEqual(more.page_colours(), ((0x11,) * 3, (255,) * 3))
        self.assertEqual(PageColours.media_conditions([self.SHEET + "@media print { p { margin: 0; } }"]),
                         ["(prefers-contrast: more)"])

    def test_unknown_colours_fail_instead_of_passing(self):
        for value in ["hsl(0, 0%, 50%)", "rgba(0, 0, 0, 0.5)", "#00000080", "rebeccapurple", "var(--missing)"]:
            with self.subTest(value=value):
                sheet = "body { background: #fff; color: #000; } p { color: %s; }" % value
                with self.assertRaises(ValueError):
                    PageColours("sheet", [sheet]).pairs()


class PageContrast(unittest.TestCase):
    def test_every_text_and_focus_ring_stands_out(self):
        failures = []
        for look in all_looks(FRONTEND):
            for what, fore, back, minimum in look.pairs():
                ratio = contrast_ratio(fore, back)
                if ratio < minimum:
                    shown = math.floor(ratio * 100) / 100
                    failures.append(f"{what}: {shown:.2f}:1 < {minimum}:1 (#{bytes(fore).hex()} on #{bytes(back).hex()})")
        self.assertEqual(failures, [], "\n" + "\n".join(failures))

    def test_the_pages_colours_are_all_read(self):
        # The check covers what matters on each page: a reader that silently found
        # nothing would pass the test above.
        pairs = {look.name: {what for what, *_ in look.pairs()} for look in all_looks(FRONTEND)}
        expected = {
            "connection page": [".detail text", '.shell[data-state="error"] .status text', ".retry text",
                                ".retry:hover text", '.retry[aria-disabled="true"] text',
                                ".retry:focus-visible focus ring on the page"],
            "connection page @media (prefers-contrast: more)": [".detail text", ".retry text",
                                                               ".retry:focus-visible focus ring on the page"],
            "failure page": [".address text", ".detail text", ".retry text",
                             ".retry:focus-visible focus ring on the page"],
            "crash page": ["p text", "a text", "a:focus-visible focus ring on the page"],
            "crash page @media (prefers-contrast: more)": ["p text", "a text", "a:focus-visible focus ring on the page"],
            "high-contrast sheet": ["body * text", "a[href] text", "a[href]:hover text",
                                    ":focus-visible focus ring on the page"],
            "inverse high-contrast sheet": ["body * text", "button:hover text",
                                            ":focus-visible focus ring on the page"],
        }
        for page, whats in expected.items():
            for what in whats:
                with self.subTest(page=page, what=what):
                    self.assertIn(page, pairs)
                    self.assertIn(f"{page}: {what}", pairs[page])

    def test_the_high_contrast_sheets_are_black_and_white(self):
        for look, ink, canvas in [(PageColours("sheet", documents(FRONTEND)["high-contrast sheet"]), (0,) * 3, (255,) * 3),
                                  (PageColours("sheet", documents(FRONTEND)["inverse high-contrast sheet"]), (255,) * 3, (0,) * 3)]:
            with self.subTest(ink=ink):
                self.assertEqual(look.page_colours(), (ink, canvas))
                for what, fore, back, _ in look.pairs():
                    self.assertEqual(contrast_ratio(fore, back), 21.0, what)


class HighContrastSheet(unittest.TestCase):
    """The sheet works as a user style sheet over the pages as they are: it wins
    over their own rules, styles only what their documents have without script,
    and leaves the layout alone (the connection page's quiet start stays quiet)."""

    LOOK_ONLY = re.compile(r"(color|background(-color|-image)?|border(-\w+)?|outline(-\w+)?|box-shadow|text-shadow|"
                           r"font-weight|text-decoration)$")

    def test_every_declaration_wins_and_changes_only_the_look(self):
        for name in ("high_contrast.css", "high_contrast_inverse.css"):
            for rule in parse_rules((FRONTEND / name).read_text(encoding="utf-8")):
                for prop, (value, important) in rule.declarations.items():
                    with self.subTest(sheet=name, selectors=rule.selectors, prop=prop):
                        if prop.startswith("--"):
                            self.assertEqual(rule.selectors, [":root"])
                            continue
                        self.assertTrue(important, f"{prop}: {value} is not !important")
                        self.assertRegex(prop, self.LOOK_ONLY)

    def test_its_classes_and_ids_are_in_the_pages_before_any_script(self):
        pages = "".join((FRONTEND / name).read_text(encoding="utf-8")
                        for name in ("index.html", "failure_page.html", "crash_page.html"))
        classes = {c for found in re.findall(r'class="([^"]*)"', pages) for c in found.split()}
        ids = set(re.findall(r'id="([^"]*)"', pages))
        for rule in parse_rules((FRONTEND / "high_contrast.css").read_text(encoding="utf-8")):
            for selector in rule.selectors:
                with self.subTest(selector=selector):
                    self.assertLessEqual(set(re.findall(r"\.([\w-]+)", selector)), classes)
                    self.assertLessEqual(set(re.findall(r"#([\w-]+)", selector)), ids)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        FRONTEND = pathlib.Path(sys.argv.pop(1))
    unittest.main()
