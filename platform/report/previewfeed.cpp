// The preview feed: a page sink that stores pages, shows them and lets the GUI's events through.
#include "platform/report/previewfeed.h"

#include "platform/report/previewpageview.h"
#include "platform/report/previewwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

namespace rpt {

namespace {

// Thrown through the engine's walk to stop it; never leaves run().
struct Stopped {};

class FeedSink final : public PageSink {
public:
    FeedSink(PreviewWindow& window, std::shared_ptr<PageStore> store, const PreviewFeed::Options& options)
        : window_(&window), store_(std::move(store)), options_(options) {
        clock_.start();
    }

    void addPage(std::shared_ptr<const PreparedPage> page) override { store_->addPage(std::move(page)); }
    void addOutline(const OutlineEntry& entry) override { store_->addOutline(entry); }
    void pageDone() override {
        if (options_.onPage) {
            options_.onPage(store_->pageCount());
        }
        // The first page shows at once; the rest in rounds, so the GUI's work stays small beside the walk.
        if (store_->pageCount() == 1 || clock_.elapsed() >= options_.sliceMs) {
            round();
        }
    }

    // Shows what came and lets the events through; Stopped when the window no longer wants the pages.
    void round() {
        check();
        window_->pagesAdded();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        check();
        clock_.restart();
    }
    bool wanted() const {
        return window_ && !window_->preparationCancelled() && window_->source().get() == store_.get();
    }
    PreviewWindow* window() const { return window_.data(); }

private:
    void check() const {
        if (!wanted()) {
            throw Stopped{};
        }
    }

    QPointer<PreviewWindow> window_;
    std::shared_ptr<PageStore> store_;
    const PreviewFeed::Options& options_;
    QElapsedTimer clock_;
};

} // namespace

PreviewFeed::Result PreviewFeed::run(Report& report, PreviewWindow& window) {
    return run(report, window, Options{});
}

PreviewFeed::Result PreviewFeed::run(Report& report, PreviewWindow& window, const Options& options) {
    auto store = std::make_shared<PageStore>(options.keptPages);
    window.setSource(store);
    window.setPreparing(true);
    FeedSink sink(window, store, options);
    // The window's state goes back however the walk ends.
    auto done = [&sink, &store] {
        PreviewWindow* w = sink.window();
        if (w && w->source().get() == store.get()) {
            w->pagesAdded(); // what came after the last round
        }
        if (w) {
            w->setPreparing(false);
        }
    };
    try {
        const int total = report.PrepareReport(sink);
        if (!sink.wanted()) {
            done();
            return Result::Cancelled;
        }
        store->finish(total);
        done();
        sink.window()->pageView()->reloadPages();
        return Result::Complete;
    } catch (const Stopped&) {
        done();
        return Result::Cancelled;
    } catch (...) {
        done();
        throw;
    }
}

} // namespace rpt
