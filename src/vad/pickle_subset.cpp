#include "vad/pickle_subset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace talmirone::vad {
namespace {

using Kind = PickleValue::Kind;

// The callables a TorchScript data.pkl names. None of them is run: each has its own reading below.
constexpr std::string_view kRebuildTensor = "torch._utils _rebuild_tensor_v2";
constexpr std::string_view kFloatStorage = "torch FloatStorage";
constexpr std::string_view kOrderedDict = "collections OrderedDict";
constexpr std::string_view kIntList = "torch.jit._pickle build_intlist";
// Module classes of the scripted model: plain objects that receive a state dictionary.
constexpr std::string_view kModuleClassPrefix = "__torch__.";

// A few hundred values make the model; far more means the file is something else.
constexpr std::size_t kMaxValues = 100000;
constexpr std::size_t kMaxMemo = 100000;
constexpr std::size_t kMaxGlobalName = 200;
constexpr int kMaxDims = 8;
constexpr std::int64_t kMaxElements = std::int64_t{1} << 32;

class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    PickleRef run() {
        if (in_.size() > kMaxPickleBytes) fail("mehr als " + std::to_string(kMaxPickleBytes) + " Byte");
        while (true) {
            op_at_ = pos_;
            const auto op = static_cast<unsigned char>(byte());
            if (op == '.') break;
            step(op);
        }
        if (!marks_.empty() || stack_.size() != 1) fail("endet mit unvollständigem Stapel");
        return stack_.back();
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw PickleError("data.pkl, Byte " + std::to_string(op_at_) + ": " + what);
    }

    char byte() {
        if (pos_ >= in_.size()) fail("endet vor dem STOP-Befehl");
        return in_[pos_++];
    }
    std::string_view take(std::size_t n) {
        if (n > in_.size() - pos_) fail("endet mitten in einem Wert");
        const auto s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    std::uint64_t little(std::size_t n) {
        const auto s = take(n);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
        return v;
    }
    std::string_view line() {
        const auto end = in_.find('\n', pos_);
        if (end == std::string_view::npos || end - pos_ > kMaxGlobalName) fail("Name ohne Zeilenende");
        const auto s = in_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return s;
    }

    PickleRef make(Kind kind) {
        if (++values_ > kMaxValues) fail("zu viele Werte");
        auto v = std::make_shared<PickleValue>();
        v->kind = kind;
        return v;
    }
    void push(PickleRef v) { stack_.push_back(std::move(v)); }
    std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
    PickleRef pop() {
        if (stack_.size() <= floor()) fail("Stapel leer");
        auto v = std::move(stack_.back());
        stack_.pop_back();
        return v;
    }
    PickleValue& top() {
        if (stack_.size() <= floor()) fail("Stapel leer");
        return *stack_.back();
    }
    // The values above the newest mark, which is removed.
    std::vector<PickleRef> pop_to_mark() {
        if (marks_.empty()) fail("kein MARK");
        const std::size_t from = marks_.back();
        marks_.pop_back();
        std::vector<PickleRef> out(
            std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(from)),
            std::make_move_iterator(stack_.end()));
        stack_.resize(from);
        return out;
    }
    PickleValue& open_container(Kind kind) {
        PickleValue& c = top();
        if (c.kind != kind) fail("Ziel ist kein passender Behälter");
        if (c.frozen) fail("verändert einen schon eingebetteten Wert");
        return c;
    }
    // `child` becomes part of `parent`: it is frozen first, so no value can end up inside itself.
    void nest(PickleValue& parent, PickleValue& child) {
        child.frozen = true;
        if (parent.frozen) fail("verändert einen schon eingebetteten Wert");
        parent.depth = std::max(parent.depth, child.depth + 1);
        if (parent.depth > kMaxPickleDepth) fail("zu tief verschachtelt");
    }
    PickleRef tuple_of(std::vector<PickleRef> items) {
        auto t = make(Kind::tuple);
        for (auto& i : items) nest(*t, *i);
        t->items = std::move(items);
        return t;
    }
    void set_item(PickleValue& dict, PickleRef key, PickleRef value) {
        if (key->kind != Kind::text && key->kind != Kind::integer) fail("Schlüssel ist weder Text noch Zahl");
        for (const auto& [k, v] : dict.entries)
            if (k->kind == key->kind && k->text == key->text && k->integer == key->integer)
                fail("doppelter Schlüssel");
        nest(dict, *key);
        nest(dict, *value);
        dict.entries.emplace_back(std::move(key), std::move(value));
    }
    void memo_put(std::uint64_t index) {
        if (index >= kMaxMemo) fail("Merkplatz außerhalb der Grenzen");
        memo_.resize(std::max<std::size_t>(memo_.size(), index + 1));
        memo_[index] = stack_.size() > floor() ? stack_.back() : nullptr;
        if (!memo_[index]) fail("Stapel leer");
    }
    void memo_get(std::uint64_t index) {
        if (index >= memo_.size() || !memo_[index]) fail("unbekannter Merkplatz " + std::to_string(index));
        push(memo_[index]);
    }

    static bool allowed_global(std::string_view name) {
        return name == kRebuildTensor || name == kFloatStorage || name == kOrderedDict || name == kIntList ||
               name.rfind(kModuleClassPrefix, 0) == 0;
    }

    void step(unsigned char op) {
        switch (op) {
            case 0x80: {  // PROTO
                const int v = static_cast<unsigned char>(byte());
                if (v < 2 || v > 5) fail("Protokoll " + std::to_string(v));
                break;
            }
            case 'c': {  // GLOBAL
                const std::string module(line());
                const std::string name(line());
                const std::string full = module + " " + name;
                if (!allowed_global(full)) fail("verlangt '" + full + "', das ist kein Teil eines Modells");
                auto g = make(Kind::global);
                g->text = full;
                push(g);
                break;
            }
            case 'q':
                memo_put(little(1));
                break;  // BINPUT
            case 'r':
                memo_put(little(4));
                break;  // LONG_BINPUT
            case 'h':
                memo_get(little(1));
                break;  // BINGET
            case 'j':
                memo_get(little(4));
                break;  // LONG_BINGET
            case '(':
                marks_.push_back(stack_.size());
                break;
            case ')':
                push(make(Kind::tuple));
                break;
            case ']':
                push(make(Kind::list));
                break;
            case '}':
                push(make(Kind::dict));
                break;
            case 't':
                push(tuple_of(pop_to_mark()));
                break;
            case 0x85:
            case 0x86:
            case 0x87: {  // TUPLE1..3
                std::vector<PickleRef> items(op - 0x84);
                for (auto it = items.rbegin(); it != items.rend(); ++it) *it = pop();
                push(tuple_of(std::move(items)));
                break;
            }
            case 'a': {  // APPEND
                auto v = pop();
                PickleValue& list = open_container(Kind::list);
                nest(list, *v);
                list.items.push_back(std::move(v));
                break;
            }
            case 'e': {  // APPENDS
                auto items = pop_to_mark();
                PickleValue& list = open_container(Kind::list);
                for (auto& v : items) {
                    nest(list, *v);
                    list.items.push_back(std::move(v));
                }
                break;
            }
            case 's': {  // SETITEM
                auto v = pop();
                auto k = pop();
                set_item(open_container(Kind::dict), std::move(k), std::move(v));
                break;
            }
            case 'u': {  // SETITEMS
                auto items = pop_to_mark();
                if (items.size() % 2) fail("Schlüssel ohne Wert");
                PickleValue& dict = open_container(Kind::dict);
                for (std::size_t i = 0; i < items.size(); i += 2) set_item(dict, items[i], items[i + 1]);
                break;
            }
            case 'X':     // BINUNICODE
            case 0x8c: {  // SHORT_BINUNICODE
                const std::size_t n = little(op == 'X' ? 4 : 1);
                auto t = make(Kind::text);
                t->text = std::string(take(n));
                push(t);
                break;
            }
            case 'N':
                push(make(Kind::none));
                break;
            case 0x88:
            case 0x89: {  // NEWTRUE, NEWFALSE
                auto b = make(Kind::boolean);
                b->boolean = op == 0x88;
                push(b);
                break;
            }
            case 'K':
            case 'M':
            case 'J': {  // BININT1, BININT2, BININT
                auto i = make(Kind::integer);
                const std::uint64_t raw = little(op == 'K' ? 1 : op == 'M' ? 2 : 4);
                i->integer = op == 'J' ? static_cast<std::int32_t>(static_cast<std::uint32_t>(raw))
                                       : static_cast<std::int64_t>(raw);
                push(i);
                break;
            }
            case 0x8a: {  // LONG1
                const std::size_t n = static_cast<unsigned char>(byte());
                if (n > 8) fail("Zahl mit mehr als 64 Bit");
                std::uint64_t raw = little(n);
                if (n > 0 && n < 8 && (raw >> (8 * n - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * n);
                auto i = make(Kind::integer);
                i->integer = static_cast<std::int64_t>(raw);
                push(i);
                break;
            }
            case 'G': {  // BINFLOAT, big-endian
                const auto s = take(8);
                std::uint64_t bits = 0;
                for (char c : s) bits = (bits << 8) | static_cast<unsigned char>(c);
                auto f = make(Kind::floating);
                std::memcpy(&f->floating, &bits, sizeof bits);
                push(f);
                break;
            }
            case 'Q':
                push(storage(pop()));
                break;   // BINPERSID
            case 'R': {  // REDUCE
                auto args = pop();
                auto callable = pop();
                push(reduce(*callable, *args));
                break;
            }
            case 0x81: {  // NEWOBJ
                auto args = pop();
                auto cls = pop();
                if (cls->kind != Kind::global || cls->text.rfind(kModuleClassPrefix, 0) != 0)
                    fail("erzeugt ein Objekt, das keine Modellklasse ist");
                if (args->kind != Kind::tuple || !args->items.empty()) fail("Modellklasse mit Argumenten");
                auto obj = make(Kind::object);
                obj->text = cls->text;
                push(obj);
                break;
            }
            case 'b': {  // BUILD
                auto state = pop();
                PickleValue& obj = open_container(Kind::object);
                if (state->kind != Kind::dict) fail("Objektzustand ist kein Wörterbuch");
                if (!obj.entries.empty()) fail("Objekt zweimal aufgebaut");
                nest(obj, *state);
                obj.entries = state->entries;
                break;
            }
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", op);
                fail(std::string("Befehl ") + hex + " gehört nicht zum Modellformat");
            }
        }
    }

    static bool plain_key(const std::string& key) {
        return !key.empty() && key.size() <= 32 && std::all_of(key.begin(), key.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c));
        });
    }

    // ('storage', torch.FloatStorage, key, location, element count) names a raw storage.
    PickleRef storage(const PickleRef& pid) {
        const auto& i = pid->items;
        if (pid->kind != Kind::tuple || i.size() != 5 || i[0]->kind != Kind::text || i[0]->text != "storage")
            fail("unbekannte Art von Verweis");
        if (i[1]->kind != Kind::global || i[1]->text != kFloatStorage)
            fail("Speicher ist kein Float-Speicher");
        if (i[2]->kind != Kind::text || !plain_key(i[2]->text)) fail("ungültiger Speichername");
        if (i[3]->kind != Kind::text || i[3]->text != "cpu") fail("Speicher liegt nicht im Hauptspeicher");
        if (i[4]->kind != Kind::integer || i[4]->integer < 0 || i[4]->integer > kMaxElements)
            fail("ungültige Speichergröße");
        auto s = make(Kind::storage);
        s->tensor.storage_key = i[2]->text;
        s->tensor.storage_elements = i[4]->integer;
        return s;
    }

    std::vector<std::int64_t> int_tuple(const PickleValue& t) {
        if (t.kind != Kind::tuple || t.items.size() > kMaxDims) fail("Form ist kein Tupel kleiner Zahlen");
        std::vector<std::int64_t> out;
        for (const auto& v : t.items) {
            if (v->kind != Kind::integer || v->integer < 0 || v->integer > kMaxElements)
                fail("Form ist kein Tupel kleiner Zahlen");
            out.push_back(v->integer);
        }
        return out;
    }

    PickleRef reduce(const PickleValue& callable, const PickleValue& args) {
        if (callable.kind != Kind::global || args.kind != Kind::tuple)
            fail("Aufruf ohne Namen oder Argumente");
        const auto& a = args.items;
        if (callable.text == kOrderedDict) {
            if (!a.empty()) fail("OrderedDict mit Argumenten");
            return make(Kind::dict);
        }
        if (callable.text == kIntList) {
            if (a.size() != 1 || a[0]->kind != Kind::list) fail("Zahlenliste ohne Liste");
            auto list = make(Kind::list);
            for (const auto& v : a[0]->items) {
                if (v->kind != Kind::integer) fail("Zahlenliste mit anderen Werten");
                nest(*list, *v);
                list->items.push_back(v);
            }
            return list;
        }
        if (callable.text == kRebuildTensor) {
            if (a.size() != 6 || a[0]->kind != Kind::storage || a[1]->kind != Kind::integer ||
                a[4]->kind != Kind::boolean || a[5]->kind != Kind::dict || !a[5]->entries.empty())
                fail("Tensor mit unerwarteten Argumenten");
            auto t = make(Kind::tensor);
            t->tensor = a[0]->tensor;
            t->tensor.offset = a[1]->integer;
            t->tensor.sizes = int_tuple(*a[2]);
            t->tensor.strides = int_tuple(*a[3]);
            const auto& v = t->tensor;
            if (v.sizes.size() != v.strides.size()) fail("Tensor mit ungleich vielen Maßen und Schritten");
            // The last element the view reaches must lie inside its storage.
            std::int64_t last = v.offset, count = 1;
            if (v.offset < 0 || v.offset > kMaxElements) fail("Tensor außerhalb seines Speichers");
            for (std::size_t d = 0; d < v.sizes.size(); ++d) {
                count *= v.sizes[d];
                if (count > kMaxElements) fail("Tensor zu groß");
                if (v.sizes[d] > 0) last += (v.sizes[d] - 1) * v.strides[d];
                if (last > kMaxElements) fail("Tensor außerhalb seines Speichers");
            }
            if (count > 0 && last >= v.storage_elements) fail("Tensor außerhalb seines Speichers");
            return t;
        }
        fail("ruft '" + callable.text + "' auf");
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::size_t op_at_ = 0;
    std::size_t values_ = 0;
    std::vector<PickleRef> stack_;
    std::vector<std::size_t> marks_;
    std::vector<PickleRef> memo_;
};

}  // namespace

const PickleValue* PickleValue::find(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k->kind == Kind::text && k->text == key) return v.get();
    return nullptr;
}

PickleRef read_pickle(std::string_view bytes) { return Reader(bytes).run(); }

}  // namespace talmirone::vad
