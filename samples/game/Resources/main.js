// The sample game's entry script.
console.log("Brannick sample game");
