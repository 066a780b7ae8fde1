var a = requireModule("./a"); var b=requireModule(x);
arequireModule(no); requireModule(open
(requireModule("b", 1))