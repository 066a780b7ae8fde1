#pragma once
// Turns one view of a scene into draw calls: target, viewport and clear, the models the view sees,
// their techniques sorted into the view's stages, and one draw per pass through the device. Stage
// callbacks decide what each stage sets before drawing. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/Model.h"
#include "kelvo/renderer/scene/ProgramLib.h"
#include "kelvo/renderer/scene/ReusePool.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::renderer {

class BaseRenderer : public Ref {
public:
    struct StageItem {
        Model *model = nullptr;
        const VertexInputBinding *ia = nullptr;
        Effect *effect = nullptr;
        Technique *technique = nullptr;
        DefineList *defines = nullptr;
        std::size_t definesKeyHash = 0;
        UniformList *uniforms = nullptr;
        int32_t sortKey = -1;
    };
    struct StageInfo {
        std::vector<StageItem> items;
        std::string stage;
    };
    using StageCallback = std::function<void(const View &, std::vector<StageItem> &)>;

    BaseRenderer();
    ~BaseRenderer() override;

    // Retains the device and makes the shader library over it; a second call starts both afresh.
    bool init(DeviceGraphics *device, const std::vector<ProgramLib::Template> &templates);
    // The default texture stands in for 2D-texture properties that hold none.
    bool init(DeviceGraphics *device, const std::vector<ProgramLib::Template> &templates, Texture2D *defaultTexture);

    ProgramLib *getProgramLib() const { return _programLib.get(); }
    // Called with a shader library just before a renderer deletes it (its destructor or a second
    // init), so that what scripts hold of it can let go first. One observer for all renderers.
    static void setProgramLibDropObserver(void (*observer)(ProgramLib *)) { s_programLibDropObserver = observer; }
    DeviceGraphics *getDevice() const { return _device.get(); }

    // The first callback registered under a name stays.
    void registerStage(const std::string &name, const StageCallback &callback);

    // One view: set up the target, collect the models it sees, run each stage's callback.
    void render(const View &view, const Scene *scene);
    // Every pass of the item's technique, with its world matrices and properties.
    void draw(const StageItem &item);
    // One material property to the device; an empty one is first given its default value.
    void setProperty(Technique::Parameter &parameter);
    int32_t nextTextureUnit();
    void resetFrame();
    View *requestView();

protected:
    void dropProgramLib();

    int32_t _usedTextureUnits = 0;
    RefPtr<DeviceGraphics> _device;
    std::unique_ptr<ProgramLib> _programLib;
    static inline void (*s_programLibDropObserver)(ProgramLib *) = nullptr;
    Program *_program = nullptr; // the program the last draw chose
    RefPtr<Texture2D> _defaultTexture;
    std::unordered_map<std::string, StageCallback> _stageCallbacks;
    ReusePool<DrawItem> _drawItems{100};
    ReusePool<StageInfo> _stageInfos{10};
    ReusePool<View> _views{8};
    Mat4 _tmpMat4;
    ValueMap _defines; // the renderer's own defines, appended to lit draws
    std::size_t _definesHash = 0;
    std::string _definesKey;
};

} // namespace kelvo::renderer
