// Component ownership: destruction order, components deleted by hand or by a sibling, moving owners.
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using rtl::TComponent;

namespace {

// Records its name in a log when destroyed and runs an optional action from its destructor.
class Probe : public TComponent {
public:
    // The base constructor puts the probe in its owner's list, so a probe made with `new` and not
    // kept in a variable is still freed by the owner. The name is set only afterwards.
    Probe(TComponent* owner, const QString& name, QStringList* log) : TComponent(owner), log_(log) {
        Name = name;
    }
    // Runs before the base destructor frees the owned components, which is why a parent's name
    // precedes its children's in the log.
    ~Probe() override {
        log_->append(Name);
        if (onDestroy) {
            onDestroy(this);
        }
    }
    std::function<void(Probe*)> onDestroy;

private:
    // Not owned: the log must outlive the probe, so the tests declare it before the owners.
    QStringList* log_;
};

} // namespace

TEST(Component, OwnerFreesItsComponentsLastFirstAndRecursively) {
    QStringList log;
    auto* owner = new Probe(nullptr, QStringLiteral("owner"), &log);
    auto* a = new Probe(owner, QStringLiteral("a"), &log);
    new Probe(owner, QStringLiteral("b"), &log);
    new Probe(a, QStringLiteral("a1"), &log);
    new Probe(a, QStringLiteral("a2"), &log);
    new Probe(owner, QStringLiteral("c"), &log);
    // Only direct components count; "a1" and "a2" belong to `a`.
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(a->Owner(), owner);
    EXPECT_EQ(owner->Components(0), a);
    delete owner;
    // The owner logs itself, then frees c, b and a. Freeing `a` logs it and then its own
    // components, a2 before a1.
    EXPECT_EQ(log, (QStringList{"owner", "c", "b", "a", "a2", "a1"}));
}

TEST(Component, ComponentDeletedByHandLeavesItsOwner) {
    QStringList log;
    {
        TComponent owner(nullptr);
        auto* a = new Probe(&owner, QStringLiteral("a"), &log);
        auto* b = new Probe(&owner, QStringLiteral("b"), &log);
        new Probe(&owner, QStringLiteral("c"), &log);
        // The destructor must take `b` off the owner's list, or the owner would delete it again at
        // the end of the block.
        delete b;
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(owner.Components(0), a);
        EXPECT_EQ(owner.FindComponent(QStringLiteral("b")), nullptr);
    }
    EXPECT_EQ(log, (QStringList{"b", "c", "a"})); // each freed once (checked under the address sanitizer)
}

TEST(Component, DestructorMayDeleteSiblingsAndQueryTheOwner) {
    QStringList log;
    int countSeen = -1;
    // A non-null start value, so the later check for nullptr also proves that the lookup ran. The
    // -1 in `countSeen` serves the same end.
    TComponent* selfSeen = reinterpret_cast<TComponent*>(1);
    TComponent* siblingSeen = nullptr;
    {
        TComponent owner(nullptr);
        auto* a = new Probe(&owner, QStringLiteral("a"), &log);
        new Probe(&owner, QStringLiteral("b"), &log);
        auto* c = new Probe(&owner, QStringLiteral("c"), &log);
        // As the last one created, `c` is freed first, so this runs while the owner is in the
        // middle of freeing its list and `a` and `b` are still alive.
        c->onDestroy = [&](Probe* self) {
            countSeen = self->Owner()->ComponentCount();
            selfSeen = self->Owner()->FindComponent(QStringLiteral("c"));
            siblingSeen = self->Owner()->FindComponent(QStringLiteral("B"));
            // Shortens the list during that freeing, so the owner cannot rely on a count or
            // position taken earlier. Only `b` is left for it to free.
            delete a;
        };
    }
    EXPECT_EQ(countSeen, 2);         // c already left the list
    EXPECT_EQ(selfSeen, nullptr);    // and cannot be found in it
    EXPECT_NE(siblingSeen, nullptr); // the others are still there
    EXPECT_EQ(log, (QStringList{"c", "a", "b"}));
}

TEST(Component, InsertMovesRemoveReleasesAndFindIgnoresCase) {
    QStringList log;
    TComponent first(nullptr);
    TComponent second(nullptr);
    auto* p = new Probe(&first, QStringLiteral("BtnAceptar"), &log);
    EXPECT_EQ(first.FindComponent(QStringLiteral("btnaceptar")), p);
    EXPECT_EQ(first.FindComponent(QString()), nullptr);

    second.InsertComponent(p);
    EXPECT_EQ(p->Owner(), &second);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 1);
    second.InsertComponent(p); // already owned: no second entry
    EXPECT_EQ(second.ComponentCount(), 1);

    second.RemoveComponent(p);
    EXPECT_EQ(p->Owner(), nullptr);
    EXPECT_EQ(second.ComponentCount(), 0);
    // After RemoveComponent() the caller must delete the probe, as neither owner will.
    std::unique_ptr<Probe> released(p); // nobody owns it any more
    released.reset();
    EXPECT_EQ(log, QStringList{"BtnAceptar"});

    // Null is accepted and ignored in both calls. `first` is still empty afterwards, so index 0 is
    // out of range too.
    first.InsertComponent(nullptr);
    second.RemoveComponent(nullptr);
    EXPECT_THROW(first.Components(0), rtl::EListError);
    EXPECT_THROW(first.Components(-1), rtl::EListError);
}

TEST(Component, OwnershipCyclesAreRefused) {
    TComponent root(nullptr);
    auto* child = new TComponent(&root);
    auto* grandchild = new TComponent(child);
    // Tries a component as its own owner, then under its grandchild, then a child under its own
    // component. A cycle would leave components owning each other, with no end to the recursive
    // freeing.
    EXPECT_THROW(root.InsertComponent(&root), rtl::EInvalidOperation);
    EXPECT_THROW(grandchild->InsertComponent(&root), rtl::EInvalidOperation);
    EXPECT_THROW(grandchild->InsertComponent(child), rtl::EInvalidOperation);
    // A refused insert must leave the existing owners and lists as they were.
    EXPECT_EQ(child->Owner(), &root);
    EXPECT_EQ(grandchild->Owner(), child);
    EXPECT_EQ(root.ComponentCount(), 1);
}
