// The scripts the palette runs in the page, exactly as the web app and the shim expect them.
#pragma once

namespace Vantagefield {

// Waits up to about 5 s for window.vantagefield, then hands the signed-in user's token (if any)
// to the add-on through onAuthToken.
inline constexpr const char* kTokenPullScript =
    R"JS((function pull(n){try{if(!window.vantagefield){if(n>0)setTimeout(function(){pull(n-1);},100);return;}var s=window.getFirebaseToken&&window.getFirebaseToken();if(s){var r=JSON.parse(s);if(r&&r.success&&r.token){window.vantagefield.onAuthToken(r.token);}}}catch(e){}})(50);)JS";

// The input shim: pointer tracking, the synthetic control-wheel entry point and the double-click
// re-fire, with its probe log lines.
inline constexpr const char* kInputShimScript =
    R"JS((function(){if(window.__vfdInputShim3)return;window.__vfdInputShim3=true;var L=function(m){try{window.vantagefield&&window.vantagefield.log&&window.vantagefield.log('probe: '+m);}catch(e){}};var n=0;var P=function(m){if(n<50){n++;L(m);}};var lm={x:window.innerWidth/2,y:window.innerHeight/2};var lastRealCtrlWheel=0;window.addEventListener('mousemove',function(e){lm={x:e.clientX,y:e.clientY};},true);window.addEventListener('mousedown',function(e){lm={x:e.clientX,y:e.clientY};},true);window.addEventListener('wheel',function(e){if(e.isTrusted&&e.ctrlKey)lastRealCtrlWheel=Date.now();P('wheel ctrl='+(e.ctrlKey?1:0)+' dy='+Math.round(e.deltaY)+' trust='+(e.isTrusted?1:0));},{passive:true,capture:true});var zsig=function(){try{var c=document.querySelector('[data-canvas-container]');if(!c)return'';var els=c.querySelectorAll('*');for(var i=0;i<els.length&&i<12;i++){var t=getComputedStyle(els[i]).transform;var m=t&&t.match(/matrix\(([-0-9.]+)/);if(m&&Math.abs(parseFloat(m[1])-1)>0.0001)return t;}return els[0]?getComputedStyle(els[0]).transform:'';}catch(e){return'';}};window.__vfdSyntheticCtrlWheel=function(dy){try{if(Date.now()-lastRealCtrlWheel<300)return;var t=document.elementFromPoint(lm.x,lm.y)||document.body;P('synth wheel dy='+Math.round(dy)+' @'+Math.round(lm.x)+','+Math.round(lm.y));t.dispatchEvent(new WheelEvent('wheel',{bubbles:true,cancelable:true,composed:true,view:window,ctrlKey:true,deltaX:0,deltaY:dy,deltaMode:0,clientX:lm.x,clientY:lm.y,screenX:lm.x,screenY:lm.y}));}catch(e){L('synthWheel err '+e.message);}};window.addEventListener('dblclick',function(e){P('dblclick trust='+(e.isTrusted?1:0));if(!e.isTrusted)return;var x=e.clientX,y=e.clientY,before=zsig();setTimeout(function(){try{if(zsig()!==before)return;var t=document.elementFromPoint(x,y)||document.body;P('dbl re-fire (guard dodge) @'+Math.round(x)+','+Math.round(y));t.dispatchEvent(new MouseEvent('dblclick',{bubbles:true,cancelable:true,composed:true,view:window,detail:2,clientX:x,clientY:y,screenX:x,screenY:y,button:0}));}catch(err){L('dbl err '+err.message);}},300);},true);L('input shim v3 installed');})();)JS";

}  // namespace Vantagefield
