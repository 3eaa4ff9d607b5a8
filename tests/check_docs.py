"""The files, links and commands that README.md and docs/*.md name, checked against the source
tree: check_docs.py SOURCE_DIR. Fails listing every one that is missing:

- a relative link or picture, [text](path) or [text](path#heading), must name a file that exists
  and, with #heading, a heading in it (as GitHub makes anchors of headings); #heading alone
  names one in the same page;
- a path in code, `demo/wunsch2.cpp` or `tests/look/` or in a command, must exist from the source
  folder, and a file name on its own, `fwunsch.ui`, somewhere in it; what the builds make
  (build/, build-windows/, dist/, .exe, .deb, ...) is not looked for;
- `./build.sh TARGET` must be one of build.sh's targets and `--preset NAME` one of
  CMakePresets.json's presets."""

import fnmatch
import glob
import json
import os
import re
import sys

SOURCE_SUFFIXES = ("cpp", "h", "py", "sh", "cmake", "ui", "md", "json", "png", "svg", "ico", "rc",
                   "nsi", "desktop", "xml", "manifest", "conf", "txt", "mjs", "html")
BUILT_SUFFIXES = ("exe", "deb", "zip", "so", "dll", "a", "o", "obj")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)
INLINE_CODE = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"!?\[(?:[^\]\n]|\n(?!\n))*?\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$", re.M)


def anchor(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = text.strip().lower().replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as page:
        text = FENCE.sub("", page.read())
    found, seen = set(), {}
    for heading in HEADING.findall(text):
        name = anchor(heading)
        count = seen.get(name, 0)
        seen[name] = count + 1
        found.add(name if count == 0 else f"{name}-{count}")
    return found


def build_targets(source):
    with open(os.path.join(source, "build.sh"), encoding="utf-8") as script:
        return set(re.findall(r"^\s+([a-z][a-z0-9-]*)\)\s*$", script.read(), re.M))


def presets(source):
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as file:
        data = json.load(file)
    return {preset["name"] for kind in ("configurePresets", "buildPresets", "testPresets")
            for preset in data.get(kind, [])}


def tree(source):
    """Every file and folder (with a slash at its end) of the source, from its top."""
    paths = []
    for directory, subdirectories, files in os.walk(source):
        subdirectories[:] = [name for name in subdirectories
                             if not name.startswith((".git", "build")) and name not in ("dist", "__pycache__")]
        here = os.path.relpath(directory, source)
        prefix = "" if here == "." else here + "/"
        paths += [prefix + name + "/" for name in subdirectories] + [prefix + name for name in files]
    return paths


def is_built(path):
    """What a build makes, which a fresh clone does not have."""
    first = path.split("/", 1)[0]
    return (first.startswith("build") and "/" in path) or first == "dist" \
        or path.rsplit(".", 1)[-1] in BUILT_SUFFIXES


def check_code_word(word, paths):
    """The problem with one word of code, or None. A path counts from the source's top or, as in
    the layout's table, from a folder inside it; a file name on its own may be anywhere."""
    word = word.strip("\"'[],;").rstrip(".:").removeprefix("./")
    if not word or word.startswith(("/", "~", "-")) or any(mark in word for mark in "<>:\\%{}") \
            or is_built(word):
        return None
    if "/" in word:
        if not re.fullmatch(r"[\w.@*+-]+(/[\w.@*+-]+)*/?", word):
            return None
        folder = word.rstrip("/") + "/"  # a folder may be named without its slash, as after cd
        if not any(fnmatch.fnmatchcase(path, pattern) for path in paths
                   for pattern in (word, "*/" + word, folder, "*/" + folder)):
            return f"`{word}` does not exist"
        return None
    if re.fullmatch(r"[\w*+@-]+(\.[\w-]+)+", word) and word.rsplit(".", 1)[1] in SOURCE_SUFFIXES:
        if not any(fnmatch.fnmatchcase(path.rsplit("/", 1)[-1], word) for path in paths):
            return f"`{word}` is nowhere in the source"
    return None


def check_page(page, source, paths, targets, preset_names):
    problems = []
    with open(page, encoding="utf-8") as file:
        text = file.read()
    here = os.path.dirname(page)

    prose = FENCE.sub("", text)
    for target in LINK.findall(prose):
        if re.match(r"[a-z]+:", target):
            continue  # a web address
        path, _, heading = target.partition("#")
        linked = os.path.normpath(os.path.join(here, path)) if path else page
        if not os.path.exists(linked):
            problems.append(f"link ({target}): {os.path.relpath(linked, source)} does not exist")
        elif heading and linked.endswith(".md") and heading not in anchors(linked):
            problems.append(f"link ({target}): no heading #{heading} in {os.path.relpath(linked, source)}")

    code = [match for match in INLINE_CODE.findall(prose)]
    code += [block.split("\n", 1)[1].rsplit("```", 1)[0] for block in FENCE.findall(text)]
    for piece in code:
        words = [word for word in re.split(r"[\s=()$`]+", piece) if word]
        for i, word in enumerate(words):
            problem = check_code_word(word, paths)
            if problem:
                problems.append(problem)
            if word.strip("`") in ("./build.sh", "build.sh") and i + 1 < len(words):
                target = words[i + 1].strip("`.,;")
                if target not in targets:
                    problems.append(f"`./build.sh {target}`: build.sh has no target {target}")
            if word == "--preset" and i + 1 < len(words) and words[i + 1] not in preset_names:
                problems.append(f"`--preset {words[i + 1]}`: CMakePresets.json has no such preset")
    return problems


def main():
    source = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    paths, targets, preset_names = tree(source), build_targets(source), presets(source)
    failed = False
    for page in pages:
        for problem in dict.fromkeys(check_page(page, source, paths, targets, preset_names)):
            print(f"{os.path.relpath(page, source)}: {problem}")
            failed = True
    print(f"{len(pages)} pages checked" + (": references missing" if failed else ", every reference found"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
