#!/usr/bin/env python3
"""Binding generator: one TOML table per script module in, one .h/.cpp pair per module and one
manifest out. The generated code is a list of helper forms (BindingHelpers.h); everything a body
does lives in the helpers, the tables only say which form, which native operation and which types.

    bindgen.py --out DIR --manifest FILE [--only STEM] TABLE.toml...

Tables are read in the order given; a class may derive from a class of an earlier table. With --only,
every table is read but only the one of that file stem is written (with its manifest). Errors name
the table and the entry and stop the run with status 1. See README.md for the table format.
"""

import argparse
import json
import os
import re
import sys
import tomllib

NUMBERS = {'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'long', 'ulong', 'size', 'float', 'double'}
SCALARS = {
    'bool': 'bool',
    'int8': 'int8_t',
    'uint8': 'uint8_t',
    'int16': 'int16_t',
    'uint16': 'uint16_t',
    'int32': 'int32_t',
    'uint32': 'uint32_t',
    'long': 'int64_t',
    'ulong': 'uint64_t',
    'size': 'std::size_t',
    'float': 'float',
    'double': 'double',
    'string': 'std::string',
    'cstring': 'se::CString',
    'utf8': 'se::Utf8Text',
    'value': 'se::Value',
    'object': 'se::Object *',
    'typed_array': 'se::TypedArrayObject',
    'pinned_function': 'se::PinnedFunction',
}

# The largest entry number an `index` argument takes: lists that grow to hold an entry stay small.
MAX_INDEX = 65535

IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
QUALIFIED = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$')

CLASS_KEYS = {'name', 'native', 'word', 'parent', 'ownership', 'constructor', 'constructors', 'valid', 'counted',
              'finalizer', 'extendable', 'properties', 'methods', 'statics'}
MEMBER_KEYS = {'name', 'native', 'args', 'result', 'read', 'guard', 'inherited', 'defaults', 'cxx', 'overloads', 'code', 'why'}
OVERLOAD_KEYS = {'native', 'args', 'result', 'read', 'guard', 'cxx', 'defaults'}
PROPERTY_KEYS = {'name', 'field', 'type', 'read'}
MODULE_KEYS = {'word', 'namespace', 'output', 'includes', 'types', 'prelude', 'setup', 'setup_why', 'cleanup',
               'cleanup_why', 'class'}
TYPE_KEYS = {'cxx', 'start', 'include'}


class TableError(Exception):
    pass


def fail(where, message):
    raise TableError(f'{where}: {message}')


def check_keys(where, entry, allowed):
    if not isinstance(entry, dict):
        fail(where, 'expected a table')
    unknown = sorted(set(entry) - allowed)
    if unknown:
        fail(where, f'unknown key {unknown[0]!r}')


def globals_of(native):
    base = '__jsb_' + native.replace('::', '_')
    return base + '_proto', base + '_class'


class Module:
    def __init__(self, path, data, known):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        where = self.name
        check_keys(where, data, MODULE_KEYS)
        for key in ('word', 'namespace'):
            if not isinstance(data.get(key), str) or not IDENT.match(data[key]):
                fail(where, f'{key!r} must be an identifier')
        self.word = data['word']
        self.namespace = data['namespace']
        self.output = data.get('output', self.name)
        if not IDENT.match(self.output):
            fail(where, "'output' must be a file stem")
        self.includes = list(data.get('includes', []))
        self.prelude = data.get('prelude', '')
        self.cleanup = data.get('cleanup', '')
        if self.cleanup and not data.get('cleanup_why'):
            fail(where, "a 'cleanup' entry needs 'cleanup_why'")
        self.cleanup_why = data.get('cleanup_why', '')
        self.setup = data.get('setup', '')
        if self.setup and not data.get('setup_why'):
            fail(where, "a 'setup' entry needs 'setup_why'")
        self.setup_why = data.get('setup_why', '')
        self.types = {}
        for token, spec in data.get('types', {}).items():
            check_keys(f'{where}: type {token}', spec, TYPE_KEYS)
            if not IDENT.match(token) or token in SCALARS:
                fail(f'{where}: type {token}', 'a type token must be a new identifier')
            if not isinstance(spec.get('cxx'), str):
                fail(f'{where}: type {token}', "needs 'cxx'")
            self.types[token] = spec
            if 'include' in spec:
                self.includes.append(spec['include'])
        self.known = known  # classes of earlier tables: 'word.Name' -> Class
        self.classes = []
        self.by_name = {}
        for i, entry in enumerate(data.get('class', [])):
            cls = Class(self, entry, f'{where}: class #{i + 1}')
            # Two classes may publish one script name (the later one then holds the namespace
            # property); their globals and binding names follow their natives, which must differ.
            earlier = self.by_name.get(cls.name)
            if earlier is not None and (earlier.native == cls.native or earlier.word == cls.word):
                fail(cls.where, f'duplicate class name {cls.name!r}')
            self.by_name[cls.name] = cls
            self.classes.append(cls)
        for cls in self.classes:
            cls.resolve()

    # ---- type tokens ----
    def cxx(self, token, where, result=False, constructor=False):
        if not isinstance(token, str):
            fail(where, f'type token must be text, not {token!r}')
        if result and token == 'void':
            return 'void'
        if token.endswith('!'):
            inner = self.cxx(token[:-1], where)
            return f'se::Exactly<{inner}>'
        if token == 'index':
            return f'se::BoundedIndex<{MAX_INDEX}>'
        m = re.match(r'^index<([0-9]+)>$', token)
        if m:
            if int(m.group(1)) > MAX_INDEX:
                fail(where, f'{token!r}: an index bound is at most {MAX_INDEX}')
            return f'se::BoundedIndex<{m.group(1)}>'
        if token in SCALARS:
            return SCALARS[token]
        if token in self.types:
            spec = self.types[token]
            if 'start' in spec:
                return f'se::Record<{spec["cxx"]}, &{self.start_function(token)}>'
            return spec['cxx']
        m = re.match(r'^(ptr|cptr|nonnull|ref|owned|byref)<([^<>]+)>$', token)
        if m:
            native = self.class_native(m.group(2), where)
            kind = m.group(1)
            if kind in ('ptr', 'cptr'):
                return ('const ' if kind == 'cptr' else '') + native + ' *'
            if kind == 'byref':
                if not result:
                    fail(where, f'{token!r}: byref<C> is for results')
                return native
            return {'nonnull': 'se::NonNull', 'ref': 'kelvo::RefPtr', 'owned': 'se::Owned'}[kind] + f'<{native}>'
        m = re.match(r'^inout<(.+)>$', token)
        if m:
            return f'se::InOut<{self.cxx(m.group(1), where)}>'
        m = re.match(r'^max<([a-z0-9]+),\s*(-?[0-9]+)>$', token)
        if m:
            if m.group(1) not in NUMBERS - {'float', 'double'}:
                fail(where, f'{token!r}: max<T, N> bounds an integer token')
            return f'se::AtMost<{SCALARS[m.group(1)]}, {m.group(2)}>'
        m = re.match(r'^kept<(.+)>$', token)
        if m:
            if not constructor:
                fail(where, f'{token!r}: kept<T> is for constructor arguments')
            return f'se::Kept<{self.cxx(m.group(1), where)}>'
        m = re.match(r'^vector<(.+)>$', token)
        if m:
            return f'std::vector<{self.cxx(m.group(1), where)}>'
        m = re.match(r'^function<(.+)>$', token)
        if m:
            return f'std::function<{m.group(1)}>'
        fail(where, f'unknown type token {token!r}')

    def start_function(self, token):
        return f'js_{self.word}_start_{token}'

    def class_native(self, ref, where):
        """A class by script name in this table (of two classes of one name, the later: the one scripts
        see under it), 'word.Name' of an earlier table, or a native name."""
        if ref in self.by_name:
            return self.by_name[ref].native
        if ref in self.known:
            return self.known[ref].native
        if '::' in ref and QUALIFIED.match(ref):
            return ref
        fail(where, f'unknown class {ref!r}')


class Member:
    def __init__(self, cls, entry, where, static):
        check_keys(where, entry, MEMBER_KEYS)
        self.cls = cls
        self.static = static
        self.name = entry.get('name')
        if not isinstance(self.name, str) or not IDENT.match(self.name):
            fail(where, "'name' must be an identifier")
        self.where = f'{where} ({self.name})'
        self.native = entry.get('native', self.name)
        self.binding = f'js_{cls.module.word}_{cls.word}_{self.native}'
        self.code = entry.get('code')
        self.why = entry.get('why')
        self.args = entry.get('args', [])
        self.result = entry.get('result', 'void')
        self.defaults = entry.get('defaults', [])
        self.cxx_sig = entry.get('cxx')
        self.read = entry.get('read')
        self.guard = entry.get('guard')
        self.inherited = entry.get('inherited', False)
        self.overloads = []
        if self.code is not None:
            if not self.why:
                fail(self.where, "a code entry needs 'why'")
            extra = set(entry) - {'name', 'native', 'code', 'why', 'args', 'result'}
            if extra:
                fail(self.where, f'a code entry takes no {sorted(extra)[0]!r}')
        elif 'overloads' in entry:
            extra = set(entry) & {'args', 'result', 'read', 'guard', 'defaults', 'cxx'}
            if extra:
                fail(self.where, f"an overload set takes {sorted(extra)[0]!r} per overload")
            if not entry['overloads']:
                fail(self.where, 'an overload set needs overloads')
            for j, o in enumerate(entry['overloads']):
                ow = f'{self.where} overload #{j + 1}'
                check_keys(ow, o, OVERLOAD_KEYS)
                self.overloads.append({'native': o.get('native', self.native), 'args': o.get('args', []),
                                       'result': o.get('result', 'void'), 'read': o.get('read'),
                                       'guard': o.get('guard'), 'cxx': o.get('cxx'),
                                       'defaults': o.get('defaults', []), 'where': ow})
                check_checked(ow, self.overloads[-1], static)
                if not isinstance(self.overloads[-1]['defaults'], list) or \
                        len(self.overloads[-1]['defaults']) > len(self.overloads[-1]['args']):
                    fail(ow, "'defaults' must be a list no longer than 'args'")
        if not isinstance(self.args, list) or not isinstance(self.defaults, list):
            fail(self.where, "'args' and 'defaults' must be lists")
        if len(self.defaults) > len(self.args):
            fail(self.where, 'more defaults than arguments')
        if self.code is None and not self.overloads:
            check_checked(self.where, {'read': self.read, 'guard': self.guard, 'result': self.result,
                                       'inherited': self.inherited}, static)
            if self.defaults and (self.read or self.guard or self.inherited or self.result.startswith('nonnull<')):
                fail(self.where, "a member with defaults takes no 'read', 'guard', 'inherited' or nonnull result")

    def manifest(self):
        m = {'name': self.name, 'binding': self.binding}
        if self.code is not None:
            m.update(form='code', args=self.args, result=self.result, why=self.why)
        elif self.overloads:
            m.update(form='overloads', overloads=[{'args': o['args'], 'result': o['result'],
                                                   'read': o['read'] or o['result'], 'guard': o['guard'],
                                                   'required': len(o['args']) - len(o['defaults'])}
                                                  for o in self.overloads])
        else:
            m.update(form='defaults' if self.defaults else 'plain', args=self.args, result=self.result,
                     read=self.read or self.result, guard=self.guard, required=len(self.args) - len(self.defaults))
        return m


def check_checked(where, entry, static):
    """'read' (a number token the result converts as) and 'guard' (a C++ check type) of a member."""
    if entry.get('read') is not None and entry['read'] not in NUMBERS:
        fail(where, "'read' must be a number token")
    guard = entry.get('guard')
    if guard is not None and (not isinstance(guard, str) or not QUALIFIED.match(guard)):
        fail(where, "'guard' must be a qualified C++ name")
    checked = entry.get('read') or guard or entry.get('inherited') or entry.get('result', 'void').startswith('nonnull<')
    if static and checked:
        fail(where, "'read', 'guard', 'inherited' and nonnull results are for methods")


def result_forms(module, result, read, where):
    """The type a result must fit and the type it converts as ('void': as the native returns it)."""
    m = re.match(r'^nonnull<([^<>]+)>$', result)
    if m:
        native = module.class_native(m.group(1), where)
        return f'{native} *', f'se::NonNull<{native}>'
    fits = module.cxx(result, where, result=True)
    if read:
        return module.cxx(read, where), module.cxx(read, where)
    return fits, 'void'


class Class:
    def __init__(self, module, entry, where):
        check_keys(where, entry, CLASS_KEYS)
        self.module = module
        self.name = entry.get('name')
        if not isinstance(self.name, str) or not IDENT.match(self.name):
            fail(where, "'name' must be an identifier")
        self.where = f'{module.name}: class {self.name}'
        self.native = entry.get('native')
        if not isinstance(self.native, str) or not QUALIFIED.match(self.native):
            fail(self.where, "'native' must be a qualified C++ name")
        self.word = entry.get('word', self.native.split('::')[-1])
        self.parent_ref = entry.get('parent')
        self.ownership = entry.get('ownership')
        if self.ownership not in ('ref', 'plain'):
            fail(self.where, "'ownership' must be 'ref' or 'plain'")
        if 'constructor' in entry and 'constructors' in entry:
            fail(self.where, "give 'constructor' or 'constructors', not both")
        self.constructors = None
        if 'constructor' in entry:
            self.constructors = [entry['constructor']]
        elif 'constructors' in entry:
            self.constructors = entry['constructors']
            if not self.constructors:
                fail(self.where, "'constructors' needs at least one signature")
        self.valid = entry.get('valid')
        if self.valid is not None and (self.constructors is None or len(self.constructors) != 1
                                       or not IDENT.match(str(self.valid))):
            fail(self.where, "'valid' names a member checked after the one constructor")
        self.counted = entry.get('counted', False)
        if self.counted and ('constructor' not in entry or self.valid is not None):
            fail(self.where, "'counted' goes with one 'constructor' and no 'valid'")
        self.finalizer = entry.get('finalizer', self.constructors is not None)
        if self.constructors is not None and not self.finalizer:
            fail(self.where, 'a class with a constructor needs its finalizer')
        self.extendable = entry.get('extendable', False)
        if self.extendable and self.constructors is None:
            fail(self.where, 'an extendable class needs a constructor')
        self.proto, self.klass = globals_of(self.native)
        self.register = f'js_register_{module.word}_{self.word}'
        names = set()

        def unique(kind, name, where):
            if (kind, name) in names:
                fail(where, f'duplicate {kind} name {name!r}')
            names.add((kind, name))

        self.properties = []
        for i, p in enumerate(entry.get('properties', [])):
            pw = f'{self.where}: property #{i + 1}'
            check_keys(pw, p, PROPERTY_KEYS)
            if not isinstance(p.get('name'), str) or not IDENT.match(p['name']) or 'type' not in p:
                fail(pw, "needs 'name' and 'type'")
            unique('property', p['name'], pw)
            if 'read' in p and p['read'] not in NUMBERS:
                fail(pw, "'read' must be a number token")
            self.properties.append({'name': p['name'], 'field': p.get('field', p['name']), 'type': p['type'],
                                    'read': p.get('read'), 'where': f'{pw} ({p["name"]})'})
        self.methods = []
        for i, m in enumerate(entry.get('methods', [])):
            member = Member(self, m, f'{self.where}: method #{i + 1}', static=False)
            unique('method', member.name, member.where)
            self.methods.append(member)
        if self.extendable and any(m.name == 'ctor' for m in self.methods):
            fail(self.where, "an extendable class gets its 'ctor' method from its constructor")
        self.statics = []
        for i, m in enumerate(entry.get('statics', [])):
            member = Member(self, m, f'{self.where}: static #{i + 1}', static=True)
            unique('static', member.name, member.where)
            self.statics.append(member)
        bindings = {}
        for member in self.methods + self.statics:
            if member.binding in bindings:
                fail(member.where, f'binding name {member.binding} is already taken by {bindings[member.binding]}')
            bindings[member.binding] = member.where

    def resolve(self):
        """Parents first: a parent of this table must come earlier in it."""
        self.parent = None
        self.parent_proto = 'nullptr'
        if self.parent_ref is None:
            return
        module = self.module
        mine = module.classes.index(self)
        named = [c for c in module.classes if c.name == self.parent_ref]
        if named:
            # The class published under that name when this one registers.
            before = [c for c in named if module.classes.index(c) < mine]
            if not before:
                fail(self.where, f'parent {self.parent_ref!r} must be registered before its child')
            parent = before[-1]
        elif self.parent_ref in module.known:
            parent = module.known[self.parent_ref]
        else:
            fail(self.where, f'unknown parent {self.parent_ref!r}')
        self.parent = parent
        self.parent_proto = parent.proto

    def manifest(self):
        return {
            'name': self.name,
            'native': self.native,
            'parent': self.parent.name if self.parent else None,
            'ownership': self.ownership,
            'constructors': self.constructors or [],
            'has_constructor': self.constructors is not None,
            'valid': self.valid,
            'counted': bool(self.counted),
            'finalizer': bool(self.finalizer),
            'extendable': bool(self.extendable),
            'register': self.register,
            'properties': [{'name': p['name'], 'type': p['type'], 'read': p['read'] or p['type'],
                            'getter': f'js_{self.module.word}_{self.word}_get_{p["name"]}',
                            'setter': f'js_{self.module.word}_{self.word}_set_{p["name"]}'}
                           for p in self.properties],
            'methods': [m.manifest() for m in self.methods],
            'statics': [m.manifest() for m in self.statics],
        }


# ---- emission ----

def native_ref(cls, native, cxx_sig, static, where):
    """&C::name, or a cast picking one overload when the table gives the native signature."""
    ref = f'&{cls.native}::{native}'
    if cxx_sig is None:
        return ref
    m = re.match(r'^\s*(.+?)\s*\((.*)\)\s*(const)?\s*(noexcept)?\s*$', cxx_sig)
    if not m:
        fail(where, f"'cxx' must read 'RESULT(PARAMETERS)', not {cxx_sig!r}")
    ret, params, const, noexcept = m.groups()
    quals = ''.join(' ' + q for q in (const, noexcept) if q)
    if static:
        if const:
            fail(where, 'a static function cannot be const')
        return f'static_cast<{ret} (*)({params}){quals}>({ref})'
    return f'static_cast<{ret} ({cls.native}::*)({params}){quals}>({ref})'


def emit_member(out, module, cls, member):
    if member.code is not None:
        for token in member.args:
            module.cxx(token, member.where)
        module.cxx(member.result, member.where, result=True)
        out.append(f'// {member.why}')
        out.append(f'static bool {member.binding}(se::State &s) {{')
        out.append(f'    SE_SITE({member.binding});')
        out.extend('    ' + line if line.strip() else '' for line in member.code.strip('\n').split('\n'))
        out.append('}')
        out.append(f'SE_FUNCTION_WRAPPER({member.binding})')
        return
    if member.overloads:
        forms = []
        for j, o in enumerate(member.overloads):
            arg_types = [module.cxx(t, o['where']) for t in o['args']]
            types = ', '.join(arg_types)
            fn = native_ref(cls, o['native'], o['cxx'], member.static, o['where'])
            fits, as_type = result_forms(module, o['result'], o['read'], o['where'])
            out.append(f'SE_RESULT_FITS(({fn}), {fits});')
            tail = ''
            if o['defaults']:
                tail = f'{member.binding}_tail{j + 1}'
                optional = arg_types[len(arg_types) - len(o['defaults']):]
                values = ', '.join(f'static_cast<{t}>({d})' for t, d in zip(optional, o['defaults']))
                out.append(f'struct {tail} {{')
                out.append(f'    static auto values() {{ return std::make_tuple({values}); }}')
                out.append('};')
            if as_type != 'void' or o['guard'] or not member.static or tail:
                receiver = 'void' if member.static else cls.native
                forms.append(f'se::Overload<{fn}, std::tuple<{types}>, {as_type}, {o["guard"] or "se::NoGuard"}, '
                             f'{receiver}{", " + tail if tail else ""}>')
            else:
                forms.append(f'se::Overload<{fn}, std::tuple<{types}>>')
        out.append(f'SE_BODY({member.binding}, (se::overloadedAs<{", ".join(forms)}>(s, _site)))')
        return
    types = [module.cxx(t, member.where) for t in member.args]
    fn = native_ref(cls, member.native, member.cxx_sig, member.static, member.where)
    result, as_type = result_forms(module, member.result, member.read, member.where)
    out.append(f'SE_RESULT_FITS(({fn}), {result});')
    # Methods are bound on the table's class: a member of a second or virtual base is reached from it.
    if not member.static and not member.defaults:
        out.append(f'SE_METHOD_CHECKED({member.binding}, {fn}, {cls.native}, {as_type}, {member.guard or "se::NoGuard"}'
                   f'{"".join(", " + t for t in types)})')
        return
    if member.defaults:
        required = len(types) - len(member.defaults)
        defaults = ', '.join(f'static_cast<{t}>({d})' for t, d in zip(types[required:], member.defaults))
        on = 'void' if member.static else cls.native
        out.append(f'SE_BODY({member.binding}, (se::methodWithDefaults<{fn}, {required}, '
                   f'std::tuple<{", ".join(types)}>, {on}>(s, _site, {defaults})))')
        return
    macro = 'SE_STATIC_AS' if member.static else 'SE_METHOD_AS'
    out.append(f'{macro}({member.binding}, {fn}{"".join(", " + t for t in types)})')


def emit_class(out, module, cls):
    out.append(f'// ---- {cls.name} ----')
    out.append('')
    for p in cls.properties:
        t = module.cxx(p['type'], p['where'])
        field = f'&{cls.native}::{p["field"]}'
        getter = f'js_{module.word}_{cls.word}_get_{p["name"]}'
        setter = f'js_{module.word}_{cls.word}_set_{p["name"]}'
        out.append(f'SE_FIELD_FITS({field}, {t});')
        read = module.cxx(p['read'], p['where']) if p['read'] else 'void'
        out.append(f'SE_GETTER_ON({getter}, {cls.native}, {field}, {read})')
        out.append(f'SE_SETTER_ON({setter}, {cls.native}, {field})')
    for member in cls.methods + cls.statics:
        emit_member(out, module, cls, member)
    finalizer = f'js_{module.word}_{cls.word}_finalize'
    if cls.finalizer:
        out.append(f'SE_FINALIZER({finalizer}, {cls.native})')
    if cls.constructors is not None:
        ctor = f'js_{module.word}_{cls.word}_constructor'
        sigs = [[module.cxx(t, f'{cls.where}: constructor', constructor=True) for t in sig]
                for sig in cls.constructors]
        if cls.valid is not None:
            out.append(f'SE_CONSTRUCTOR_CHECKED({ctor}, {cls.klass}, {finalizer}, &{cls.native}::{cls.valid}, '
                       f'{cls.native}{"".join(", " + t for t in sigs[0])})')
        elif cls.counted:
            out.append(f'SE_CONSTRUCTOR_COUNTED({ctor}, {cls.klass}, {finalizer}, {cls.native}'
                       f'{"".join(", " + t for t in sigs[0])})')
        elif len(sigs) == 1:
            out.append(f'SE_CONSTRUCTOR({ctor}, {cls.klass}, {finalizer}, {cls.native}'
                       f'{"".join(", " + t for t in sigs[0])})')
        else:
            forms = ', '.join(f'se::Signature<{", ".join(sig)}>' for sig in sigs)
            out.append(f'SE_CONSTRUCTOR_OVERLOADED({ctor}, {cls.klass}, {finalizer}, {cls.native}, {forms})')
    out.append('')


def emit_registration(out, module, cls):
    ctor = f'js_{module.word}_{cls.word}_constructor'
    out.append(f'bool {cls.register}(se::Object *obj) {{')
    out.append(f'    se::registerClass<{cls.native}>(')
    out.append(f'        obj, {cls.parent_proto},')
    out.append(f'        {{"{cls.name}",')
    out.append(f'         {f"SE_WRAPPER({ctor})" if cls.constructors is not None else "nullptr"},')
    out.append('         {')
    for p in cls.properties:
        out.append(f'             {{"{p["name"]}", SE_WRAPPER(js_{module.word}_{cls.word}_get_{p["name"]}), '
                   f'SE_WRAPPER(js_{module.word}_{cls.word}_set_{p["name"]})}},')
    out.append('         },')
    out.append('         {')
    for m in cls.methods:
        out.append(f'             {{"{m.name}", SE_WRAPPER({m.binding})}},')
    if cls.extendable:
        out.append(f'             {{"ctor", SE_CTOR_WRAPPER({ctor})}},')
    out.append('         },')
    out.append('         {')
    for m in cls.statics:
        out.append(f'             {{"{m.name}", SE_WRAPPER({m.binding})}},')
    out.append('         },')
    final = f'SE_WRAPPER(js_{module.word}_{cls.word}_finalize)' if cls.finalizer else 'nullptr'
    out.append(f'         {final}}},')
    out.append(f'        &{cls.klass}, &{cls.proto});')
    if cls.extendable:
        out.append(f'    jsb_copy_class_extend("{module.namespace}", "{cls.name}");')
    out.append('    return true;')
    out.append('}')
    out.append('')


def generate(module):
    stem = module.output
    header_path = f'kelvo/scripting/js-bindings/auto/{stem}.h'
    names = ', '.join(f'{module.namespace}.{c.name}' for c in module.classes)
    h = ['#pragma once',
         f'// Generated by tools/bindgen from {stem}.toml: do not edit. Script classes {names}.',
         '// Main thread only.']
    parents = sorted({c.parent.module.output for c in module.classes
                      if c.parent is not None and c.parent.module is not module})
    for p in parents:
        h.append(f'#include "kelvo/scripting/js-bindings/auto/{p}.h"')
    h += ['namespace se {', 'class Class;', 'class Object;', '} // namespace se', '']
    for c in module.classes:
        h.append(f'extern se::Object *{c.proto};')
        h.append(f'extern se::Class *{c.klass};')
    h.append('')
    for c in module.classes:
        h.append(f'bool {c.register}(se::Object *obj);')
    h.append(f'// Takes or creates the global "{module.namespace}" and registers the classes on it in order.')
    h.append(f'bool register_all_{module.word}(se::Object *obj);')

    cpp = [f'// Generated by tools/bindgen from {stem}.toml: do not edit.',
           f'#include "{header_path}"', '',
           '#include <cstdint>', '#include <functional>', '#include <string>', '#include <tuple>',
           '#include <vector>', '']
    for inc in dict.fromkeys(module.includes):
        cpp.append(f'#include "{inc}"')
    cpp += ['#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"',
            '#include "kelvo/scripting/js-bindings/jswrapper/v8/Class.h"',
            '#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"',
            '#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"',
            '#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"',
            '#include "kelvo/scripting/js-bindings/manual/jsb_global.h"', '']
    for c in module.classes:
        cpp.append(f'se::Object *{c.proto} = nullptr;')
        cpp.append(f'se::Class *{c.klass} = nullptr;')
    cpp.append('')
    if module.prelude:
        cpp += [module.prelude.strip('\n'), '']
    cpp += ['namespace {', '']
    for token, spec in module.types.items():
        if 'start' in spec:
            cpp.append(f'{spec["cxx"]} {module.start_function(token)}() {{')
            cpp.append(f'    {spec["cxx"]} record;')
            for field, value in spec['start'].items():
                cpp.append(f'    record.{field} = {value};')
            cpp.append('    return record;')
            cpp.append('}')
            cpp.append('')
    for c in module.classes:
        emit_class(cpp, module, c)
    cpp += ['} // namespace', '']
    for c in module.classes:
        emit_registration(cpp, module, c)
    cpp.append(f'bool register_all_{module.word}(se::Object *obj) {{')
    cpp.append('    se::Value ns;')
    cpp.append(f'    if (!se::getOrCreateNamespace(obj, "{module.namespace}", &ns)) {{')
    cpp.append('        return true;')
    cpp.append('    }')
    for c in module.classes:
        cpp.append(f'    {c.register}(ns.toObject());')
    if module.setup:
        cpp.append(f'    // {module.setup_why}')
        cpp.extend('    ' + line for line in module.setup.strip('\n').split('\n'))
    if module.cleanup:
        cpp.append(f'    // {module.cleanup_why}')
        cpp.append('    se::ScriptEngine::getInstance()->onBeforeCleanup([] {')
        cpp.extend('        ' + line for line in module.cleanup.strip('\n').split('\n'))
        cpp.append('    });')
    cpp.append('    return true;')
    cpp.append('}')
    return '\n'.join(h) + '\n', '\n'.join(cpp) + '\n'


def load(paths):
    known = {}
    modules = []
    words = {}
    for path in paths:
        try:
            with open(path, 'rb') as f:
                data = tomllib.load(f)
        except (OSError, tomllib.TOMLDecodeError) as e:
            raise TableError(f'{path}: {e}')
        module = Module(path, data, dict(known))
        if module.word in words:
            fail(module.name, f'module word {module.word!r} is already used by {words[module.word]}')
        words[module.word] = module.name
        for cls in module.classes:
            known[f'{module.word}.{cls.name}'] = cls
        modules.append(module)
    return modules


def write(path, text):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    with open(path + '.tmp', 'w') as f:
        f.write(text)
    os.replace(path + '.tmp', path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--out', required=True, help='root of the generated tree')
    parser.add_argument('--manifest', required=True, help='the JSON manifest to write')
    parser.add_argument('--only', help='write only the module of this table stem')
    parser.add_argument('tables', nargs='+')
    args = parser.parse_args(argv)
    try:
        modules = load(args.tables)
        if args.only is not None:
            modules = [m for m in modules if m.name == args.only]
            if not modules:
                raise TableError(f'no table named {args.only!r}')
        outputs = [(m, *generate(m)) for m in modules]
    except TableError as e:
        print(f'bindgen: {e}', file=sys.stderr)
        return 1
    for module, header, source in outputs:
        base = os.path.join(args.out, 'kelvo/scripting/js-bindings/auto', module.output)
        write(base + '.h', header)
        write(base + '.cpp', source)
    manifest = {'modules': [{'table': m.name, 'word': m.word, 'namespace': m.namespace,
                             'register': f'register_all_{m.word}',
                             'classes': [c.manifest() for c in m.classes]} for m in modules]}
    write(args.manifest, json.dumps(manifest, indent=1) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
