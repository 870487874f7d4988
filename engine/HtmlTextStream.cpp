// HTML to plain text while the document streams in: the public face of the
// conversion; its state and the model of the tree builder are in
// HtmlTextStreamImpl.h, its tokenizer in HtmlTextStreamTokenizer.cpp.
#include "engine/HtmlTextStreamImpl.h"

void HtmlTextStream::Impl::StartTag(const std::string& name, const StartTagInfo& info) {
    m_ignoreLineFeed = false;
    const uint32_t flags = TagFlags(name);
    if (!InTree()) {
        if (name == "template") return StartHeadTemplate(info);
        if (name == "noscript" && !m_headEnded) {
            m_inHeadNoscript = true;
            return;
        }
        if (name == "html" || name == "head" || name == "frameset" || name == "base" || name == "basefont" || name == "bgsound" ||
            name == "link" || name == "meta")
            return;
        if (name == "title" || name == "style" || name == "script" || name == "noframes") {
            m_inHeadRawText = true;
            EnterRawText(name);
            return;
        }
        StartBody();
    }
    // (taken as elements of their own in SVG and MathML content)
    if ((flags & kNotCounted || name == "frameset") && !m_open.ForeignRulesFor(name)) return;
    m_afterBody = AfterBody::No;
    const bool breakout = (flags & kBreakout) || (name == "font" && info.presentational);
    const bool htmlRules = !m_open.ForeignRulesFor(name) || breakout;
    if (breakout && m_open.ForeignRulesFor(name)) m_open.LeaveForeignContent();  // before anything else
    const bool bodyRules = htmlRules && (name == "nobr" || name == "a") && m_open.ReachBodyRules();
    if (bodyRules && name == "a" && FindFormatting(name) >= 0) {
        // A new link ends the one still active.
        EndFormatting(name);
        if (long k = FindFormatting(name); k >= 0) m_formatting.erase(m_formatting.begin() + k);
    }
    if (bodyRules && name == "nobr") {
        // Formatting is re-created first; a nobr still in scope then ends
        // as if by its end tag.
        ReconstructFormatting();
        if (m_open.Find(name, OpenElements::DefaultScope) >= 0 && FindFormatting(name) >= 0) {
            EndFormatting(name);
            ReconstructFormatting();
        }
    }
    m_open.SetCover(m_cover);
    const OpenElements::Insertion insertion = m_open.StartTag(name, info);
    if (insertion.kind == OpenElements::Insertion::Ignored) {
        // The parts of a table whose start tag was dropped: the tree builder
        // would have made cells of them, each on a line of its own.
        if (m_dropped.Holds("table") && htmlRules && (flags & kTableStructure)) InsertLeaf(kBlock);
        return;
    }
    if (insertion.reconstructs) ReconstructFormatting();
    if (insertion.kind == OpenElements::Insertion::Leaf) return InsertLeaf(insertion.flags);
    const bool rawText = insertion.kind == OpenElements::Insertion::RawText ||
                         insertion.kind == OpenElements::Insertion::PlainText;
    // A table is kept only with room for the elements its text needs (a body,
    // a row and a cell): kept without it, its cells would run together.
    const bool table = insertion.ns == Namespace::Html && name == "table";
    if (!rawText && m_open.Size() + (table ? 4 : 1) > kMaxModelElements) {
        // Dropped; its content stays, parted from what stands around it.
        m_dropped.Add(name, m_open.Size());
        return InsertLeaf(insertion.flags & kBlock);
    }
    m_open.Push(OpenElements::Element(name, insertion, info));
    if (insertion.flags & kHidden) ++m_hidden;
    const uint64_t id = m_open.At(m_open.Size() - 1).id;
    if (insertion.ns == Namespace::Html && (insertion.flags & kFormatting)) AddFormatting(name, id, m_attributesHash);
    if (insertion.ns == Namespace::Html && (insertion.flags & kMarker)) m_formatting.push_back(Formatting{});
    if (insertion.kind == OpenElements::Insertion::PlainText) m_mode = TextMode::PlainText;
    else if (rawText) EnterRawText(name);
    if (insertion.ns == Namespace::Html && (name == "pre" || name == "listing" || name == "textarea"))
        m_ignoreLineFeed = true;
}

void HtmlTextStream::Impl::StartHeadTemplate(const StartTagInfo& info) {
    const OpenElements::Insertion insertion = m_open.StartTag("template", info);
    if (insertion.kind != OpenElements::Insertion::Element) return;
    ++m_hidden;
    m_open.Push(OpenElements::Element("template", insertion, info));
    m_headTemplate = m_open.At(m_open.Size() - 1).id;
}

void HtmlTextStream::Impl::EndTag(const std::string& name, const ForeignName& foreignName, NestingDepth::End end) {
    m_ignoreLineFeed = false;
    if (!InTree()) {
        if (m_inHeadRawText) {
            m_inHeadRawText = false;
            return;
        }
        if (name == "head") m_headEnded = true;
        if (m_inHeadNoscript) {
            if (name == "noscript") m_inHeadNoscript = false;
            if (name != "br") return;
        }
        // These end the head; the others are ignored there.
        if (name != "br" && name != "body" && name != "html") return;
        StartBody();
    }
    if (name == "br") return StartTag(name, StartTagInfo{});
    // (an SVG or MathML element named html ends by its end tag)
    const bool foreignHtml = name == "html" && m_open.ForeignEndTagTarget(foreignName) >= 0;
    if ((name == "body" || name == "html") && !foreignHtml) {
        // (in a template the body is out of scope: ignored)
        if (!m_open.IsOpen("template")) m_afterBody = name == "body" ? AfterBody::Body : AfterBody::Html;
        return;
    }
    m_afterBody = AfterBody::No;
    const uint32_t flags = TagFlags(name);
    if ((flags & kNotCounted) && !foreignHtml) return;
    // (the end of a table whose start tag was dropped, or of one of its parts;
    // other dropped elements the tokenizer ends before the models see them)
    if (end == NestingDepth::End::DroppedTable) return EndDropped(flags);
    // An SVG or MathML element of the name closes; a select takes only
    // the end tags of its own elements.
    if (m_open.ForeignEndTagTarget(foreignName) < 0 && !m_open.InSelect()) {
        if (name == "form" && !m_open.IsOpen("template")) return EndForm();
        if (name == "p" && m_open.Find("p", OpenElements::ButtonScope) < 0) {
            InsertLeaf(flags);  // an empty paragraph
            return;
        }
        if ((flags & kFormatting) && FindFormatting(name) >= 0) return EndFormatting(name);
    }
    m_open.EndTag(name, foreignName);
}

void HtmlTextStream::Impl::EndForm() {
    if (!m_open.TakeFormPointer() || m_open.Find("form", OpenElements::DefaultScope) < 0) return;
    for (;;) {  // the elements whose end tags are implied
        const OpenElements::Open& top = m_open.At(m_open.Size() - 1);
        if (top.foreign() || (top.name != "p" && top.name != "li" && top.name != "dd" && top.name != "dt" &&
                              top.name != "option" && top.name != "optgroup" && top.name != "rb" &&
                              top.name != "rp" && top.name != "rt" && top.name != "rtc"))
            break;
        m_open.PopTo(m_open.Size() - 1);
    }
    const OpenElements::Open& top = m_open.At(m_open.Size() - 1);
    if (!m_textOpen && top.name == "form" && !top.foreign()) return m_open.PopTo(m_open.Size() - 1);
    for (size_t k = m_open.Size(); k-- > 0;) {
        if (m_open.At(k).name == "form" && !m_open.At(k).foreign()) return m_open.RemoveAt(k);
    }
}

long HtmlTextStream::Impl::FindFormatting(const std::string& name) {
    for (size_t k = m_formatting.size(); k-- > 0;) {
        ++m_work;
        if (m_formatting[k].id == 0) return -1;
        if (m_formatting[k].name == name) return static_cast<long>(k);
    }
    return -1;
}

void HtmlTextStream::Impl::AddFormatting(const std::string& name, uint64_t id, uint64_t attributes) {
    // At most three alike after the last marker: of one name, their
    // attributes written alike (others are taken as different, as the guard
    // takes them, which can only keep more of them).
    size_t same = 0, earliest = 0;
    for (size_t k = m_formatting.size(); k-- > 0;) {
        ++m_work;
        if (m_formatting[k].id == 0) break;
        if (m_formatting[k].name == name && m_formatting[k].attributes == attributes) {
            ++same;
            earliest = k;
        }
    }
    if (same >= 3) EraseFormatting(earliest);
    // Elements of distinct attributes have no such bound: past
    // kMaxFormattingEntries the earliest goes, so that re-creating them
    // costs a bounded step per tag.
    size_t first = m_formatting.size();
    while (first > 0 && m_formatting[first - 1].id != 0) --first;
    m_work += m_formatting.size() - first;
    if (m_formatting.size() - first >= kMaxFormattingEntries) EraseFormatting(first);
    m_formatting.push_back(Formatting{name, id, true, attributes});
}

void HtmlTextStream::Impl::ReconstructFormatting() {
    if (m_formatting.empty() || m_formatting.back().id == 0 || m_formatting.back().open) return;
    size_t first = m_formatting.size() - 1;
    while (first > 0 && m_formatting[first - 1].id != 0 && !m_formatting[first - 1].open) --first;
    m_work += m_formatting.size() - first;
    for (size_t k = first; k < m_formatting.size(); ++k) {
        Formatting& entry = m_formatting[k];
        m_open.Push(OpenElements::Open{entry.name, TagFlags(entry.name), Namespace::Html, 0, {}});
        entry.id = m_lastId;
        entry.open = true;
    }
}

void HtmlTextStream::Impl::EndFormatting(const std::string& name) {
    // A current node of the name that has no entry (one alike took its
    // place) is what the end tag ends, whatever entry there is.
    if (m_open.Size() > 0 && m_open.At(m_open.Size() - 1).Is(name) && !m_open.At(m_open.Size() - 1).foreign()) {
        const uint64_t top = m_open.At(m_open.Size() - 1).id;
        bool entered = false;
        for (size_t k = m_formatting.size(); k-- > 0 && m_formatting[k].id != 0 && !entered;) {
            ++m_work;
            entered = m_formatting[k].id == top;
        }
        if (!entered) return m_open.PopTo(m_open.Size() - 1);
    }
    const long entry = FindFormatting(name);
    const uint64_t id = m_formatting[entry].id;
    long index = -1;
    for (size_t k = m_open.Size(); k-- > 0;) {
        ++m_work;
        if (m_open.At(k).id == id) {
            index = static_cast<long>(k);
            break;
        }
        if (OpenElements::DefaultScope(m_open.At(k))) return;  // not in scope: ignored
    }
    if (index < 0) {
        EraseFormatting(static_cast<size_t>(entry));
        return;
    }
    // The tree builder moves the element past one block above it at a time,
    // eight times at most; each time, the elements between that are not
    // formatting elements it keeps (three at most) leave the stack, and their
    // end tags no longer end them.
    std::array<size_t, kAdoptionRounds> blocks{};
    size_t rounds = 0;
    for (size_t k = static_cast<size_t>(index) + 1; k < m_open.Size() && rounds < kAdoptionRounds; ++k) {
        ++m_work;
        if (m_open.At(k).flags & kSpecial) blocks[rounds++] = k;
    }
    if (rounds == 0) {
        m_open.PopTo(static_cast<size_t>(index));
    } else {
        const bool givesUp = rounds == kAdoptionRounds;
        if (!givesUp) {
            // The last copy of the element ends with what stands above the
            // last block.
            FlushText();
            CompleteNode(false);
            m_open.PopTo(blocks[rounds - 1] + 1);
        }
        size_t removed = 0;
        // Each round the element's entry moves to just after the entry of
        // the formatting element it kept nearest that round's block; the
        // last round that kept one decides where it stays.
        uint64_t bookmark = 0;
        for (size_t r = rounds; r-- > 0;) {
            const size_t below = r == 0 ? static_cast<size_t>(index) : blocks[r - 1];
            size_t inner = 0;
            for (size_t k = blocks[r]; --k > below;) {
                ++m_work;
                ++inner;
                const OpenElements::Open& e = m_open.At(k);
                long kept = (e.flags & kFormatting) && !e.foreign() ? EntryAfter(static_cast<size_t>(entry) + 1, e.id) : -1;
                if (kept >= 0 && inner > 3) {
                    EraseFormatting(static_cast<size_t>(kept));
                    kept = -1;
                }
                if (kept >= 0 && bookmark == 0) bookmark = e.id;
                if (kept < 0) {
                    m_work += m_open.Size();  // (the model's own bookkeeping)
                    m_open.RemoveAt(k);
                    ++removed;
                }
            }
        }
        const OpenElements::Open element = m_open.At(static_cast<size_t>(index));
        m_work += m_open.Size();
        m_open.RemoveAt(static_cast<size_t>(index));
        if (givesUp) {
            // It gives up with a copy of the element open right above the
            // eighth block: the text being built goes on, and so does the
            // element.
            m_work += m_open.Size();
            m_open.Insert(blocks[rounds - 1] - removed, element);
            // Its entry stands after those of the formatting elements it
            // was moved past: once its copy ends, the text that follows
            // them opens it again.
            if (const long after = bookmark == 0 ? -1 : EntryAfter(static_cast<size_t>(entry) + 1, bookmark); after >= 0) {
                m_work += static_cast<size_t>(after - entry);
                std::rotate(m_formatting.begin() + entry, m_formatting.begin() + entry + 1,
                            m_formatting.begin() + after + 1);
            }
            return;
        }
    }
    if (long k = FindFormatting(name); k >= 0 && m_formatting[k].id == id) EraseFormatting(static_cast<size_t>(k));
}

long HtmlTextStream::Impl::EntryAfter(size_t from, uint64_t id) {
    for (size_t k = from; k < m_formatting.size(); ++k) {
        ++m_work;
        if (m_formatting[k].id == id) return static_cast<long>(k);
    }
    return -1;
}

void HtmlTextStream::Impl::OnPop(const OpenElements::Open& element) {
    FlushText();
    m_dropped.StackDown(m_open.Size() - 1);
    if (element.flags & kFormatting) {
        for (size_t k = m_formatting.size(); k-- > 0;) {  // (an element has one entry at most)
            ++m_work;
            if (m_formatting[k].id == element.id) {
                m_formatting[k].open = false;
                break;
            }
        }
    }
    if (element.flags & kHidden) --m_hidden;
    CompleteNode((element.flags & kBlock) != 0);
    if (element.id == m_headTemplate && m_headTemplate != 0) {
        --m_hidden;
        m_headTemplate = 0;
    }
}

void HtmlTextStream::Impl::Decode(unsigned char b) {
    if (m_utfNeed == 0) {
        if (b < 0x80) return IsReplacedAscii(b) ? Replacement() : Normalize(static_cast<char>(b));
        m_utfLow = 0x80;
        m_utfHigh = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) m_utfNeed = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            m_utfNeed = 2;
            if (b == 0xE0) m_utfLow = 0xA0;
            if (b == 0xED) m_utfHigh = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            m_utfNeed = 3;
            if (b == 0xF0) m_utfLow = 0x90;
            if (b == 0xF4) m_utfHigh = 0x8F;
        } else {
            return Replacement();
        }
        m_utfLength = 0;
        m_utf[m_utfLength++] = static_cast<char>(b);
        return;
    }
    if (b < m_utfLow || b > m_utfHigh) {
        m_utfNeed = m_utfLength = 0;
        Replacement();
        return Decode(b);
    }
    m_utfLow = 0x80;
    m_utfHigh = 0xBF;
    m_utf[m_utfLength++] = static_cast<char>(b);
    if (--m_utfNeed == 0) {
        const size_t length = m_utfLength;
        m_utfLength = 0;
        uint32_t cp = static_cast<unsigned char>(m_utf[0]) & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(m_utf[k]) & 0x3F);
        if (IsReplacedCodePoint(cp)) return Replacement();
        for (size_t k = 0; k < length; ++k) Normalize(m_utf[k]);
    }
}

void HtmlTextStream::Impl::Add(std::string_view bytes) {
    m_work += bytes.size();
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        if (m_utfNeed == 0 && !m_afterCarriageReturn) {
            // Runs that need no state change of their own go in one step.
            const char* run = at;
            if (CanCopyText()) {
                while (run < end && IsPlainTextByte(*run)) ++run;
                if (run > at) {
                    m_depth.Text(false);
                    Put(std::string_view(at, static_cast<size_t>(run - at)));
                }
            } else if (CanHoldSpace()) {
                while (run < end && (*run == ' ' || *run == '\n' || *run == '\t' || *run == '\f')) ++run;
                if (run > at) Hold(std::string_view(at, static_cast<size_t>(run - at)));
            } else if (const char stop = SkippedUntil(); stop != 0) {
                const void* found = std::memchr(at, stop, static_cast<size_t>(end - at));
                run = found ? static_cast<const char*>(found) : end;
                if (m_state == State::AttrValueDouble || m_state == State::AttrValueSingle)
                    HashValueText(std::string_view(at, static_cast<size_t>(run - at)));
            }
            if (run > at) {
                at = run;
                continue;
            }
        }
        Decode(static_cast<unsigned char>(*at++));
    }
}

HtmlTextStream::HtmlTextStream(std::function<void(std::string_view)> sink)
    : m_impl(std::make_unique<Impl>(std::move(sink))) {}

HtmlTextStream::~HtmlTextStream() = default;

void HtmlTextStream::Add(std::string_view html) { m_impl->Add(html); }

void HtmlTextStream::Finish() { m_impl->Finish(); }

uint64_t HtmlTextStream::Work() const { return m_impl->Work(); }
