#pragma once
// The tab "Info": what the program is, its version, the legal note on recording calls, the button to
// the online manual and the data-protection promises. Its logo hides a small click game. Changes no
// setting. GUI thread only.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace talmirone::settings {

// The maker's site in front of the manual's path: TALMIRONE_SITE when set, else the default.
std::string manual_site();
// "https://<site>/transkript/manual.html"
std::string manual_url();

class InfoTab : public QWidget {
    Q_OBJECT
public:
    // `resource_dir` is where "logo_large.png" is looked for.
    InfoTab(const std::filesystem::path& resource_dir, QWidget* parent = nullptr);

    void create_text_header(QVBoxLayout* parent_layout);
    void logo_clicked();
    void animate_logo_bounce();
    void show_rainbow_message();
    void show_confetti_message();
    void show_developer_message();

    QLabel* logo_label = nullptr;   // only when the logo could be loaded
    QLabel* text_header = nullptr;  // only without the logo
    int logo_clicks = 0;
    QPushButton* manual_button = nullptr;
    QWidget* content = nullptr;  // the scrolling content, where the game's messages appear
    // The logo's resting position inside its holder; the bounce lifts it from there and back.
    int logo_rest_y = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _show_message(const QString& text, int points, const QString& colour, int milliseconds);
};

}  // namespace talmirone::settings
