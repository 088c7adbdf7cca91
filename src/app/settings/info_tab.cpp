#include "app/settings/info_tab.h"

#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/settings/settings_widgets.h"
#include "app/ui/look.h"
#include "core/log.h"
#include "platform/open_url.h"
#include "platform/paths.h"

namespace talmirone::settings {

namespace {
constexpr const char* kDefaultSite = "www.talmirone.de";
constexpr int kLogoMaxWidth = 300;
constexpr int kBounceRoom = 10;  // pixels above the logo that the bounce may use

QLabel* text_label(const QString& text, int points, bool bold, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(segoe(points, bold));
    return l;
}

void add_heading(QVBoxLayout* page, const QString& text, QWidget* parent) {
    page->addSpacing(15);
    page->addWidget(text_label(text, 16, true, parent));
    page->addSpacing(10);
}

// Body text, indented 15; a line longer than the tab wraps instead of being cut off.
void add_body(QVBoxLayout* page, const QString& text, QWidget* parent) {
    auto* l = text_label(text, 13, false, parent);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(true);
    l->setContentsMargins(15, 0, 0, 0);
    page->addWidget(l);
}
}  // namespace

std::string manual_site() {
    const char* site = std::getenv("TALMIRONE_SITE");
    return site && *site ? site : kDefaultSite;
}

std::string manual_url() { return "https://" + manual_site() + "/transkript/manual.html"; }

InfoTab::InfoTab(const std::filesystem::path& resource_dir, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* page = nullptr;
    outer->addWidget(scrolling_page(this, 15, page));
    content = page->parentWidget();

    // 1. The logo, or the text header in its place. Ours is drawn at the size shown
    // (tools/draw_logo); a wider picture is scaled down to 300 pixels.
    page->addSpacing(10);
    QImageReader reader(QString::fromStdString(platform::path_to_utf8(resource_dir / "logo_large.png")));
    QImage image = reader.read();
    if (!image.isNull() && image.width() > 0) {
        if (image.width() > kLogoMaxWidth) {
            const int height =
                static_cast<int>(static_cast<long long>(image.height()) * kLogoMaxWidth / image.width());
            image = image.scaled(kLogoMaxWidth, std::max(height, 1), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        }
        // The holder leaves room above the logo, so the bounce moves it inside the page.
        auto* holder = new QWidget(content);
        holder->setFixedSize(image.width(), image.height() + kBounceRoom);
        logo_label = new QLabel(holder);
        logo_label->setPixmap(QPixmap::fromImage(image));
        logo_label->setFixedSize(image.size());
        logo_rest_y = kBounceRoom;
        logo_label->move(0, logo_rest_y);
        logo_label->setCursor(Qt::PointingHandCursor);
        logo_label->installEventFilter(this);
        logo_clicks = 0;
        page->addWidget(holder, 0, Qt::AlignHCenter);
    } else {
        create_text_header(page);
    }
    page->addSpacing(5);

    auto* version = text_label(QStringLiteral("Version 0.8"), 11, false, content);
    version->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour("gray").name()));
    page->addWidget(version, 0, Qt::AlignHCenter);
    page->addSpacing(20);

    add_heading(page, QStringLiteral("Was ist Talmirone?"), content);
    add_body(page,
             QStringLiteral(
                 "Talmirone erleichtert die Kommunikation, besonders für hörgeschädigte\nMenschen, indem "
                 "Telefongespräche in Echtzeit als Text dargestellt werden."),
             content);

    // The legal note, in the dark appearance's colours.
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("legal_box"));
    box->setStyleSheet(
        QStringLiteral("QFrame#legal_box { background-color: #4a3f1a; border-radius: 8px; }"
                       "QFrame#legal_box QLabel { color: #ffc107; background: transparent; }"));
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(20, 10, 20, 10);
    auto* legal_title = text_label(QStringLiteral("⚠️ Rechtlicher Hinweis"), 15, true, box);
    legal_title->setAlignment(Qt::AlignCenter);
    box_layout->addWidget(legal_title);
    auto* legal_text = text_label(
        QStringLiteral("Das Transkript von Telefongesprächen dient der Kommunikation.\nDie Speicherung der "
                       "Gespräche ist jedoch nur mit der \nZustimmung aller Beteiligten erlaubt! (§ 201 "
                       "StGB)\n\nDiese Software wird ohne jede Gewährleistung bereitgestellt.\nDer Autor "
                       "übernimmt keine Haftung für direkte oder indirekte Schäden."),
        13, false, box);
    legal_text->setAlignment(Qt::AlignCenter);
    legal_text->setWordWrap(true);
    box_layout->addWidget(legal_text);
    page->addSpacing(10);
    page->addWidget(box);

    add_heading(page, QStringLiteral("Hilfe & Unterstützung"), content);
    add_body(page,
             QStringLiteral(
                 "Eine Beschreibung dieser Anwendung inkl. einer ausführlichen\nInstallationsanleitung und "
                 "FAQs finden Sie auf der Homepage.\n"),
             content);
    manual_button = new QPushButton(QStringLiteral("📖  Online-Anleitung öffnen"), content);
    manual_button->setFont(segoe(14, true));
    fix_button_height(
        manual_button, 45,
        QStringLiteral("QPushButton { background-color: #3b82f6; } QPushButton:hover { background-color: "
                       "#2563eb; }"));
    page->addWidget(manual_button);
    connect(manual_button, &QPushButton::clicked, this, [] {
        // The browser starts detached; nothing comes back to the tab.
        try {
            platform::open_url(manual_url());
        } catch (const std::exception& e) {
            log::Logger("settings")
                .warning(std::string("Online-Anleitung konnte nicht geöffnet werden: ") + e.what());
        }
    });

    add_heading(page, QStringLiteral("Datenschutz"), content);
    add_body(page,
             QStringLiteral(
                 "✓  Gesprächsdaten werden ausschließlich lokal verarbeitet\n\n✓  Es werden keine Daten "
                 "ins Internet übertragen\n\n✓  Talmirone speichert keine benutzerbezogenen Daten"),
             content);

    page->addSpacing(15);
    auto* bar = new QFrame(content);
    bar->setFixedHeight(2);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(ui::named_colour("gray30").name()));
    page->addWidget(bar);
    page->addSpacing(10);
    for (const QString& line : {QStringLiteral("© 2026 Talmirone – Live-Transkription von Telefongesprächen"),
                                QStringLiteral("Lizenz: siehe LICENSES.txt im Installationsordner")}) {
        auto* footer = text_label(line, 11, false, content);
        footer->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour("gray").name()));
        page->addWidget(footer, 0, Qt::AlignHCenter);
    }
    page->addStretch(1);
}

void InfoTab::create_text_header(QVBoxLayout* parent_layout) {
    text_header = text_label(QStringLiteral("Talmirone"), 28, true, content);
    parent_layout->addWidget(text_header, 0, Qt::AlignHCenter);
}

bool InfoTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logo_label && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        logo_clicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void InfoTab::logo_clicked() {
    ++logo_clicks;
    if (logo_clicks == 1) {
        animate_logo_bounce();
    } else if (logo_clicks == 3) {
        show_rainbow_message();
    } else if (logo_clicks == 5) {
        show_confetti_message();
    } else if (logo_clicks >= 10) {
        show_developer_message();
        logo_clicks = 0;
    }
}

void InfoTab::animate_logo_bounce() {
    if (!logo_label) return;
    // Ten steps 30 ms apart lift the logo by |5 - s| * 2 pixels; a last step sets it down again.
    QPointer<QLabel> logo(logo_label);
    const int rest = logo_rest_y;
    for (int s = 0; s <= 10; ++s) {
        const int offset = s < 10 ? std::abs(5 - s) * 2 : 0;
        QTimer::singleShot(30 * s, logo, [logo, rest, offset] {
            if (logo) logo->move(logo->x(), rest - offset);
        });
    }
}

void InfoTab::_show_message(const QString& text, int points, const QString& colour, int milliseconds) {
    auto* message = new QLabel(text, content);
    message->setObjectName(QStringLiteral("game_message"));
    message->setFont(segoe(points, true));
    message->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    message->adjustSize();
    message->move(content->width() / 2 - message->width() / 2,
                  content->height() * 3 / 10 - message->height() / 2);
    message->show();
    message->raise();
    QTimer::singleShot(milliseconds, message, &QObject::deleteLater);
}

void InfoTab::show_rainbow_message() {
    static const char* const kColours[] = {"#ff6b6b", "#4ecdc4", "#45b7d1", "#96ceb4", "#ffeaa7", "#dfe6e9"};
    _show_message(QStringLiteral("✨ Erwischt! ✨"), 16,
                  QString::fromLatin1(kColours[QRandomGenerator::global()->bounded(6)]), 2000);
}

void InfoTab::show_confetti_message() {
    _show_message(QStringLiteral("🎉 🎊 🎆 Nochmal! 🎆 🎊 🎉"), 18, QStringLiteral("#ffd700"), 2500);
}

void InfoTab::show_developer_message() {
    static const char* const kTexts[] = {"👋 Du Spielkind!", "Entwickelt mit ❤️ und viel Kaffee ☕",
                                         "🌈 Du hast ein Easter Egg gefunden!", "👋 Gruß von Ruvik!",
                                         "✨ Danke, dass du Talmirone nutzt! ✨"};
    _show_message(QString::fromUtf8(kTexts[QRandomGenerator::global()->bounded(5)]), 14,
                  QStringLiteral("#00d4ff"), 3000);
}

}  // namespace talmirone::settings
