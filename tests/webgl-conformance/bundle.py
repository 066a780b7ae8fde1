#!/usr/bin/env python3
"""Bundles the cases of one group of the WebGL 1 conformance suite (npm gl-conformance, CommonJS)
into one main.js for brannick: every module a case reaches, a small CommonJS loader, the WebGL
constants as the package's constants case lists them, the adapter that makes a WebGL-like context
over __gl, and the driver that runs the cases from a given index on.

    bundle.py GROUP RESOURCES_DIR [--start N] [--peers DIR]
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REQUIRE = re.compile(r"""require\(\s*(['"])([^'"]+)\1\s*\)""")
# Stand-ins for the node built-ins the cases use; written in the adapter.
BUILTINS = {"path"}


def resolve(request, from_dir, node_modules):
    """The file a require of `request` from `from_dir` loads, node's way."""
    if request.startswith("./") or request.startswith("../") or request.startswith("/"):
        base = os.path.normpath(os.path.join(from_dir, request))
        for candidate in (base, base + ".js", base + ".json", os.path.join(base, "index.js")):
            if os.path.isfile(candidate):
                return candidate
        raise FileNotFoundError(request + " from " + from_dir)
    package = os.path.join(node_modules, request)
    if os.path.isdir(package):
        main = "index.js"
        manifest = os.path.join(package, "package.json")
        if os.path.isfile(manifest):
            with open(manifest, encoding="utf-8") as f:
                main = json.load(f).get("main", "index.js")
        return resolve("./" + main, package, node_modules)
    return resolve("./" + request, node_modules, node_modules)


def collect(entry_files, node_modules):
    """Every module reached from the entries: path -> (source, {request: path or builtin})."""
    modules = {}
    pending = list(entry_files)
    while pending:
        path = pending.pop()
        if path in modules:
            continue
        with open(path, encoding="utf-8") as f:
            source = f.read()
        links = {}
        if not path.endswith(".json"):
            for match in REQUIRE.finditer(source):
                request = match.group(2)
                if request in BUILTINS:
                    links[request] = request
                    continue
                target = resolve(request, os.path.dirname(path), node_modules)
                links[request] = target
                pending.append(target)
        modules[path] = (source, links)
    return modules


def webgl_constants(node_modules):
    """The WebGL 1 enumerations as the package's own constants case lists them (297 names)."""
    path = os.path.join(node_modules, "gl-conformance", "node-test", "context_constants-and-properties.js")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index("var constants = {")
    block = re.sub(r"/\*.*?\*/", "", text[start:text.index("};", start)], flags=re.S)
    names = {}
    for line in block.splitlines():
        match = re.match(r"\s*([A-Z0-9_]+)\s*:\s*(0x[0-9A-Fa-f]+|\d+)\s*,?\s*$", line.split("//")[0])
        if match:
            names[match.group(1)] = int(match.group(2), 0)
    if not names:
        sys.exit("bundle.py: no constants found in " + path)
    return names


def bundle(group, resources, start, peers):
    node_modules = os.path.join(peers, "node_modules")
    cases_dir = os.path.join(node_modules, "gl-conformance", "node-test")
    names = sorted(f[:-3] for f in os.listdir(cases_dir)
                   if f.endswith(".js") and f != "index.js" and f.split("_", 1)[0] == group)
    if not names:
        sys.exit("bundle.py: no cases in group " + group)
    entries = [os.path.join(cases_dir, name + ".js") for name in names]
    modules = collect(entries, node_modules)
    ids = {path: index for index, path in enumerate(sorted(modules))}

    out = ["var __CONSTANTS = " + json.dumps(webgl_constants(node_modules)) + ";\n"]
    with open(os.path.join(HERE, "adapter.js"), encoding="utf-8") as f:
        out.append(f.read())
    out.append("var __MODULES = [];\n")
    for path, index in sorted(ids.items(), key=lambda item: item[1]):
        source, links = modules[path]
        table = {request: (target if target in BUILTINS else ids[target]) for request, target in links.items()}
        if path.endswith(".json"):
            body = "module.exports = " + source + ";"
        else:
            body = source
        out.append("__MODULES[%d] = [%s, function (module, exports, require) {\n%s\n}];\n"
                   % (index, json.dumps(table), body))
    cases = [[name, ids[os.path.join(cases_dir, name + ".js")]] for name in names]
    out.append("__runCases(%s, %s, %d);\n" % (json.dumps(group), json.dumps(cases), start))
    os.makedirs(os.path.join(resources, "jsb-adapter"), exist_ok=True)
    with open(os.path.join(resources, "jsb-adapter", "jsb-builtin.js"), "w", encoding="utf-8") as f:
        f.write("")
    with open(os.path.join(resources, "main.js"), "w", encoding="utf-8") as f:
        f.write("".join(out))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group")
    parser.add_argument("resources")
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--peers", default=os.path.join(HERE, "..", "peers"))
    args = parser.parse_args()
    for name in bundle(args.group, args.resources, args.start, args.peers):
        print(name)


if __name__ == "__main__":
    main()
