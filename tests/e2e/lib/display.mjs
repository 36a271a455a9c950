// Which display system the scenario runs on: Xvfb (xvfb-run sets DISPLAY)
// or a headless Wayland compositor (support/wayland-run sets WAYLAND_DISPLAY
// and GDK_BACKEND=wayland and unsets DISPLAY).

export const onWayland = process.env.GDK_BACKEND === 'wayland' && !process.env.DISPLAY;

// A skip reason for a case that needs X11's XTEST to press or drag as a
// person does; false (run it) on X11.
export const needsXtest = onWayland && 'drags through XTEST: X11 only, run by the X11 scenario';

// The headless compositor has no seat, so it never activates a window: the
// page never has the focus (document.hasFocus() is false) and :focus and
// :focus-visible never match, though the focus moves as on X11. Focus rings
// are checked on X11 only.
export const focusRingsShow = !onWayland;
