/*
 * Pairs a time with a private copy of its definition's values, so one firing can be changed
 * without touching the definition or other events.
 */
#pragma once
// One fired event key: its definition, time and the values the key set. Main thread only.
#include "kelvo/editor-support/spine/EventData.h"

namespace spine {

class Event : public SpineObject {
public:
    // Defaults are read once, here; later edits to the definition don't reach this event. The
    // audio path isn't copied and has to be read through getData().
    Event(float time, EventData &data)
        : _data(data), _time(time), _intValue(data.getIntValue()), _floatValue(data.getFloatValue()),
          _stringValue(data.getStringValue()), _volume(data.getVolume()), _balance(data.getBalance()) {}

    EventData &getData() { return _data; }
    float getTime() const { return _time; }
    int getIntValue() const { return _intValue; }
    void setIntValue(int v) { _intValue = v; }
    float getFloatValue() const { return _floatValue; }
    void setFloatValue(float v) { _floatValue = v; }
    const String &getStringValue() const { return _stringValue; }
    void setStringValue(const String &v) { _stringValue = v; }
    float getVolume() const { return _volume; }
    void setVolume(float v) { _volume = v; }
    float getBalance() const { return _balance; }
    void setBalance(float v) { _balance = v; }

private:
    // Held by reference, so the definition must outlive the event.
    EventData &_data;
    float _time;
    int _intValue;
    float _floatValue;
    String _stringValue;
    float _volume, _balance;
};

} // namespace spine
