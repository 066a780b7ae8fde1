/*
 * Stores the values that an Event copies when it is constructed. Changing them affects events
 * created afterwards, not those that exist.
 */
#pragma once
// A named event definition with the default values its keys override. Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"

namespace spine {

class EventData : public SpineObject {
public:
    // Numbers start at 0 and volume at 1, so an event whose key sets nothing still has defined
    // values.
    explicit EventData(const String &name) : _name(name) {}

    const String &getName() const { return _name; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String &getStringValue() const { return _stringValue; }
    void setStringValue(const String &v) { _stringValue = v; }
    // Has no counterpart in Event, so it is the same for each event of this definition.
    const String &getAudioPath() const { return _audioPath; }
    void setAudioPath(const String &v) { _audioPath = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    String _name;
    int _intValue = 0;
    float _floatValue = 0;
    String _stringValue;
    String _audioPath;
    float _volume = 1, _balance = 0;
};

} // namespace spine
