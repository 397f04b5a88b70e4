#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Listener priorities: the application's handlers listen at OF_EVENT_ORDER_APP;
// a listener added at OF_EVENT_ORDER_AFTER_APP hears an event after the app.
enum ofEventOrder {
  OF_EVENT_ORDER_BEFORE_APP = 0,
  OF_EVENT_ORDER_APP = 100,
  OF_EVENT_ORDER_AFTER_APP = 200,
};

class ofEventArgs {};

class ofKeyEventArgs : public ofEventArgs {
 public:
  enum Type { Pressed, Released };
  Type type = Pressed;
  int key = 0;
};

enum ofMouseButton { OF_MOUSE_BUTTON_LEFT = 0, OF_MOUSE_BUTTON_MIDDLE = 1, OF_MOUSE_BUTTON_RIGHT = 2 };

class ofMouseEventArgs : public ofEventArgs {
 public:
  enum Type { Pressed, Moved, Released, Dragged };
  Type type = Moved;
  float x = 0, y = 0;  // window pixels, origin top-left
  int button = 0;
};

class ofResizeEventArgs : public ofEventArgs {
 public:
  int width = 0, height = 0;
};

class ofEntryEventArgs : public ofEventArgs {
 public:
  int state = 0;  // 1 entered, 0 left
};

class ofDragInfo {
 public:
  std::vector<std::string> files;
  float x = 0, y = 0;
};

class ofMessage {
 public:
  ofMessage() = default;
  explicit ofMessage(const std::string& text) : message(text) {}
  std::string message;
};

// An event with listeners called in priority order (lower first; equal
// priorities in the order they were added). A listener added twice is kept
// once. Listeners may add or remove listeners while the event is notified;
// one added during a notification is first called at the next one, one
// removed is not called again.
template <typename ArgsT>
class ofEvent {
 public:
  template <class ListenerT>
  void add(ListenerT* listener, void (ListenerT::*method)(ArgsT&), int priority) {
    Key key = makeKey(listener, method);
    if (std::any_of(listeners.begin(), listeners.end(), [&](const Entry& e) { return e.key == key; })) return;
    Entry entry{key, priority, ++lastId, [listener, method](ArgsT& args) { (listener->*method)(args); }};
    auto at = std::upper_bound(listeners.begin(), listeners.end(), priority,
                               [](int p, const Entry& e) { return p < e.priority; });
    listeners.insert(at, entry);
  }

  template <class ListenerT>
  void remove(ListenerT* listener, void (ListenerT::*method)(ArgsT&)) {
    Key key = makeKey(listener, method);
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(), [&](const Entry& e) { return e.key == key; }),
                    listeners.end());
  }

  void notify(ArgsT& args) {
    std::vector<Entry> current = listeners;
    for (Entry& entry : current) {
      if (std::any_of(listeners.begin(), listeners.end(), [&](const Entry& e) { return e.id == entry.id; }))
        entry.call(args);
    }
  }

 private:
  // A listener is known by its object and the bytes of its member pointer.
  struct Key {
    const void* object;
    std::string method;
    bool operator==(const Key& other) const { return object == other.object && method == other.method; }
  };
  struct Entry {
    Key key;
    int priority;
    unsigned long id;
    std::function<void(ArgsT&)> call;
  };

  template <class ListenerT, class MethodT>
  static Key makeKey(ListenerT* listener, MethodT method) {
    std::string bytes(sizeof(method), '\0');
    std::memcpy(&bytes[0], &method, sizeof(method));
    return Key{static_cast<const void*>(listener), bytes};
  }

  std::vector<Entry> listeners;
  unsigned long lastId = 0;
};

template <typename ArgsT, class ListenerT>
void ofAddListener(ofEvent<ArgsT>& event, ListenerT* listener, void (ListenerT::*method)(ArgsT&),
                   int priority = OF_EVENT_ORDER_AFTER_APP) {
  event.add(listener, method, priority);
}

template <typename ArgsT, class ListenerT>
void ofRemoveListener(ofEvent<ArgsT>& event, ListenerT* listener, void (ListenerT::*method)(ArgsT&)) {
  event.remove(listener, method);
}

template <typename ArgsT>
void ofNotifyEvent(ofEvent<ArgsT>& event, ArgsT& args) {
  event.notify(args);
}

class ofCoreEvents {
 public:
  ofEvent<ofEventArgs> setup;
  ofEvent<ofEventArgs> update;
  ofEvent<ofEventArgs> draw;
  ofEvent<ofEventArgs> exit;
  ofEvent<ofResizeEventArgs> windowResized;
  ofEvent<ofEntryEventArgs> windowEntered;
  ofEvent<ofKeyEventArgs> keyPressed;
  ofEvent<ofKeyEventArgs> keyReleased;
  ofEvent<ofMouseEventArgs> mouseMoved;
  ofEvent<ofMouseEventArgs> mouseDragged;
  ofEvent<ofMouseEventArgs> mousePressed;
  ofEvent<ofMouseEventArgs> mouseReleased;
  ofEvent<ofDragInfo> fileDragEvent;
  ofEvent<ofMessage> messageEvent;
};

ofCoreEvents& ofEvents();

// The four mouse events at once, to a listener with mouseMoved, mouseDragged,
// mousePressed and mouseReleased(ofMouseEventArgs&).
template <class ListenerT>
void ofRegisterMouseEvents(ListenerT* listener, int priority = OF_EVENT_ORDER_AFTER_APP) {
  ofEvents().mouseMoved.add(listener, &ListenerT::mouseMoved, priority);
  ofEvents().mouseDragged.add(listener, &ListenerT::mouseDragged, priority);
  ofEvents().mousePressed.add(listener, &ListenerT::mousePressed, priority);
  ofEvents().mouseReleased.add(listener, &ListenerT::mouseReleased, priority);
}

template <class ListenerT>
void ofUnregisterMouseEvents(ListenerT* listener) {
  ofEvents().mouseMoved.remove(listener, &ListenerT::mouseMoved);
  ofEvents().mouseDragged.remove(listener, &ListenerT::mouseDragged);
  ofEvents().mousePressed.remove(listener, &ListenerT::mousePressed);
  ofEvents().mouseReleased.remove(listener, &ListenerT::mouseReleased);
}

// What the window's loop and callbacks fire (the kit's window calls these).
void ofNotifySetup();
void ofNotifyDraw();
void ofNotifyExit();
void ofNotifyKeyPressed(int key);
void ofNotifyKeyReleased(int key);
void ofNotifyMousePressed(int x, int y, int button);
void ofNotifyMouseReleased(int x, int y, int button);
void ofNotifyMouseDragged(int x, int y, int button);
void ofNotifyMouseMoved(int x, int y);
void ofNotifyWindowResized(int width, int height);
void ofNotifyWindowEntry(int state);

// Key codes of the key events: printable keys are their character (letters
// lower case unless shifted), the rest as below.
enum ofKeyCode {
  OF_KEY_BACKSPACE = 8,
  OF_KEY_TAB = 9,
  OF_KEY_RETURN = 13,
  OF_KEY_ESC = 27,
  OF_KEY_DEL = 127,
  OF_KEY_F1 = 257,
  OF_KEY_F2,
  OF_KEY_F3,
  OF_KEY_F4,
  OF_KEY_F5,
  OF_KEY_F6,
  OF_KEY_F7,
  OF_KEY_F8,
  OF_KEY_F9,
  OF_KEY_F10,
  OF_KEY_F11,
  OF_KEY_F12,
  OF_KEY_LEFT = 356,
  OF_KEY_UP = 357,
  OF_KEY_RIGHT = 358,
  OF_KEY_DOWN = 359,
  OF_KEY_PAGE_UP = 360,
  OF_KEY_PAGE_DOWN = 361,
  OF_KEY_HOME = 362,
  OF_KEY_END = 363,
  OF_KEY_INSERT = 364,
  OF_KEY_SHIFT = 0x1 | 0x1000,
  OF_KEY_CONTROL = 0x1 | 0x2000,
  OF_KEY_ALT = 0x1 | 0x4000,
};
