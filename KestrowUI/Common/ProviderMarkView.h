#pragma once

#include "KestrowModel/ProviderID.h"

#include <QWidget>

namespace kestrow {

// The agent's mark as a widget of its own, exactly `size` by `size`: for the places that lay it
// out beside labels rather than paint it into a row. Decoration only, so it has no accessible
// name; the text beside it names the agent.
class ProviderMarkView : public QWidget {
public:
    ProviderMarkView(ProviderID provider, int size, QWidget* parent = nullptr);
    void setProvider(ProviderID provider);
    ProviderID provider() const { return provider_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderID provider_;
};

}  // namespace kestrow
