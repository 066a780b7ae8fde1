#!/usr/bin/env python3
"""The binding generator refuses broken tables and names the entry; run as: bindgen_tables_test.py BINDGEN."""
import os
import subprocess
import sys
import tempfile
import unittest

BINDGEN = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '../../tools/bindgen/bindgen.py')

HEAD = 'word = "t"\nnamespace = "t"\n'
BASE = '[[class]]\nname = "Base"\nnative = "t::Base"\nownership = "ref"\n'


class Refusals(unittest.TestCase):
    def generate(self, *tables):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, text in enumerate(tables):
                path = os.path.join(d, f'table{i}.toml')
                with open(path, 'w') as f:
                    f.write(text)
                paths.append(path)
            r = subprocess.run([sys.executable, BINDGEN, '--out', d, '--manifest', os.path.join(d, 'm.json'), *paths],
                               capture_output=True, text=True)
            return r.returncode, r.stderr, os.path.exists(os.path.join(d, 'm.json'))

    def test_refused_tables_name_their_entry(self):
        cases = [
            ('unknown argument token', BASE + 'methods = [{ name = "f", args = ["int33"] }]\n',
             "table0: class Base: method #1 (f): unknown type token 'int33'"),
            ('unknown result token', BASE + 'statics = [{ name = "g", result = "ptr<Nope>" }]\n',
             "table0: class Base: static #1 (g): unknown class 'Nope'"),
            ('child before parent',
             '[[class]]\nname = "Child"\nnative = "t::Child"\nparent = "Base"\nownership = "ref"\n' + BASE,
             "table0: class Child: parent 'Base' must be registered before its child"),
            ('unknown parent', BASE.replace('ownership', 'parent = "Ghost"\nownership'),
             "table0: class Base: unknown parent 'Ghost'"),
            ('duplicate class', BASE + BASE, "table0: class Base: duplicate class name 'Base'"),
            ('duplicate method', BASE + 'methods = [{ name = "f" }, { name = "f" }]\n',
             "table0: class Base: method #2 (f): duplicate method name 'f'"),
            ('duplicate binding name', BASE + 'methods = [{ name = "f" }, { name = "g", native = "f" }]\n',
             'table0: class Base: method #2 (g): binding name js_t_Base_f is already taken'),
            ('code entry without a reason', BASE + 'methods = [{ name = "f", code = "return true;" }]\n',
             "table0: class Base: method #1 (f): a code entry needs 'why'"),
            ('unknown key', BASE + 'methods = [{ name = "f", arg = ["int32"] }]\n',
             "table0: class Base: method #1: unknown key 'arg'"),
            ('property read as a non-number', BASE + 'properties = [{ name = "n", type = "ulong", read = "string" }]\n',
             "table0: class Base: property #1: 'read' must be a number token"),
            ('constructor without finalizer', BASE + 'constructor = []\nfinalizer = false\n',
             'table0: class Base: a class with a constructor needs its finalizer'),
            ('kept outside a constructor', BASE + 'methods = [{ name = "f", args = ["kept<ptr<Base>>"] }]\n',
             "table0: class Base: method #1 (f): 'kept<ptr<Base>>': kept<T> is for constructor arguments"),
            ('valid without a constructor', BASE + 'valid = "isBound"\n',
             "table0: class Base: 'valid' names a member checked after the one constructor"),
            ('method read as a non-number', BASE + 'methods = [{ name = "f", result = "size", read = "string" }]\n',
             "table0: class Base: method #1 (f): 'read' must be a number token"),
            ('guard that is no name', BASE + 'methods = [{ name = "f", guard = "not a name" }]\n',
             "table0: class Base: method #1 (f): 'guard' must be a qualified C++ name"),
            ('guard on a static', BASE + 'statics = [{ name = "g", guard = "t::Check" }]\n',
             "table0: class Base: static #1 (g): 'read', 'guard', 'inherited' and nonnull results are for methods"),
            ('checked member with defaults',
             BASE + 'methods = [{ name = "f", args = ["int32"], defaults = ["0"], result = "nonnull<Base>" }]\n',
             "table0: class Base: method #1 (f): a member with defaults takes no 'read', 'guard', 'inherited' or nonnull"),
            ('bound on a float', BASE + 'methods = [{ name = "f", args = ["max<float, 3>"] }]\n',
             "table0: class Base: method #1 (f): 'max<float, 3>': max<T, N> bounds an integer token"),
        ]
        for label, body, message in cases:
            with self.subTest(label):
                code, err, wrote = self.generate(HEAD + body)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertFalse(wrote, 'a refused run writes nothing')

    def test_a_class_may_derive_from_an_earlier_table(self):
        child = 'word = "u"\nnamespace = "u"\n[[class]]\nname = "Child"\nnative = "u::Child"\nparent = "t.Base"\nownership = "ref"\n'
        self.assertEqual(self.generate(HEAD + BASE, child)[0], 0)
        code, err, _ = self.generate(child, HEAD + BASE)
        self.assertEqual(code, 1)
        self.assertIn("table0: class Child: unknown parent 't.Base'", err)


if __name__ == '__main__':
    unittest.main()
