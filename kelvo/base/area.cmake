# Build settings of the engine base: the keys the game builds in. Changing one makes existing
# enciphered scripts or "KLZp" textures unreadable, so they are cache variables, not literals.
set(BRANNICK_SCRIPT_KEY "6e4b0a1c-9f3d-57" CACHE STRING
  "Key of enciphered .jsc scripts: eight hex digits, a dash, four hex digits, a dash, two hex digits")
set(BRANNICK_KLZP_KEY "0x5a1c7e33,0x9b04d2f1,0x3e6a80c5,0xd17f4b29" CACHE STRING
  "Four 32-bit key parts of KLZp texture containers, comma-separated")

string(REPEAT "[0-9A-Fa-f]" 4 _kelvo_hex4)
if(NOT BRANNICK_SCRIPT_KEY MATCHES "^${_kelvo_hex4}${_kelvo_hex4}-${_kelvo_hex4}-[0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "BRANNICK_SCRIPT_KEY must look like 6e4b0a1c-9f3d-57")
endif()
if(NOT BRANNICK_KLZP_KEY MATCHES "^0x[0-9A-Fa-f]+,0x[0-9A-Fa-f]+,0x[0-9A-Fa-f]+,0x[0-9A-Fa-f]+$")
  message(FATAL_ERROR "BRANNICK_KLZP_KEY must be four hexadecimal 0x numbers separated by commas")
endif()

# Public, so the application (which hands the script key to the loader) and tests see them too.
target_compile_definitions(${KELVO_AREA_TARGET} PUBLIC
  KELVO_SCRIPT_KEY="${BRANNICK_SCRIPT_KEY}"
  KELVO_KLZP_KEY_PARTS=${BRANNICK_KLZP_KEY})
