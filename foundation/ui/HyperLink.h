// CHyperLink: a text label that is a link: link colour (visited colour once opened, hover
// colour under the pointer), underlined while hovered, a hand cursor, the address as its
// tooltip; a click opens the address with the desktop's default handler.
#pragma once
#include <QColor>
#include <QLabel>
#include <QTimer>
#include <functional>

class CHyperLink : public QLabel {
    Q_OBJECT
public:
    explicit CHyperLink(const QString& text = QString(), QWidget* parent = nullptr);

    // Stores the address; resizes the label to its text and sets the tooltip. An empty
    // text takes the address.
    void SetURL(const QString& url);
    QString URL() const { return m_url; }
    void SetText(const QString& text);
    // -1: underlined only while hovered; 1: always.
    void SetUnderline(int mode);
    void SetColours(const QColor& link, const QColor& visited, const QColor& hover);
    bool IsVisited() const { return m_visited; }
    bool IsHovering() const { return m_hovering; }
    QColor CurrentColour() const;
    // Opens the address; true on success (default: QDesktopServices). Tests replace it.
    std::function<bool(const QString&)> Opener;
    // Tells the operator that the address could not be opened (default: a message box).
    std::function<void(const QString&)> OnOpenFailed;
    // Opens the link as a click does.
    void Follow();

    static constexpr QRgb kLinkColour = 0x0000EE, kVisitedColour = 0x551A8B, kHoverColour = 0xFF0000;

protected:
    void enterEvent(QEnterEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void Restyle();
    void CheckLeave();

    QColor m_link{kLinkColour}, m_visited_c{kVisitedColour}, m_hover{kHoverColour};
    bool m_hovering = false;
    bool m_visited = false;
    int m_underline = -1;
    QString m_url;
    QTimer m_leaveTimer;
};
